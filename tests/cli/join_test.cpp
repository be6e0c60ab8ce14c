// `join` through the built binary against an API of the test's own on 127.0.0.1 that answers
// the verify request and serves a specification in JSON, on the mock runtime. This machine has
// no WireGuard in its kernel, so these joins go on without an overlay, for real.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "cluster_api.h"
#include "command_error.h"
#include "join_tokens.h"
#include "orvane/core/base64.h"
#include "processes.h"
#include "test_http_server.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Output;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The process entry's report, from its "Error: " line on (log records share standard error).
std::string failure_report(const std::string& err) {
  // The last "Error: " is taken because log records printed earlier share the stream; if there is
  // none the result is empty, and that fails the comparisons.
  const std::size_t at = err.rfind("Error: ");
  return at == std::string::npos ? "" : err.substr(at);
}

// Content-Length is set from the body size, and "Connection: close" marks the end of each
// exchange.
std::string reply(const std::string& status_line, const std::string& body) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Two services whose replica counts come from their scale modes when --replicas is 0.
constexpr const char* kTwoServices =
    R"({"version":"v1","deployment":"web","services":{)"
    R"("api":{"image":{"name":"lab/api:1"},"scale":{"mode":"fixed","replicas":3}},)"
    R"("worker":{"image":{"name":"lab/worker:1"},"scale":{"mode":"adaptive","min":2,"max":4}}}})";

// The API a token names: the verify and the spec routes with the replies a test gives them;
// every request is kept.
class FakeApi {
 public:
  // The server's handler captures this and reads the replies and the request list, so it must not
  // run before they exist.
  FakeApi(std::string verify_reply, std::string spec_reply)
      : verify_(std::move(verify_reply)), spec_(std::move(spec_reply)), server_([this](const auto& r) { return answer(r); }) {}

  // A plain-HTTP loopback endpoint, which generated_token puts into the token.
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Returns a copy taken under the lock the handler also takes, so reading while a request is
  // being recorded still gives a whole vector.
  std::vector<orvane::testing::TestRequest> requests() const {
    const std::scoped_lock lock(mutex_);
    return requests_;
  }

 private:
  // Every request is recorded before it is routed, unmatched ones included, so the counts the
  // tests check also include requests that got a 404.
  std::string answer(const orvane::testing::TestRequest& request) {
    {
      const std::scoped_lock lock(mutex_);
      requests_.push_back(request);
    }
    // Method and path must both match; a GET to the verify path, for example, gets the 404.
    if (request.method == "POST" && request.path == "/api/v1/auth/verify") return verify_;
    if (request.method == "GET" && request.path == "/api/v1/deployments/web/spec") return spec_;
    return reply("404 Not Found", "no such route");
  }

  const std::string verify_, spec_;
  // mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<orvane::testing::TestRequest> requests_;
  // Declared last: members are built in declaration order, so the server starts only after the
  // replies, the mutex and the request list exist, and it is destroyed before them.
  orvane::testing::TestHttpServer server_;
};

// The token as `node generate-join-token` prints it.
std::string generated_token(const std::string& api, const std::vector<std::string>& more = {}) {
  // Deployment "web" and the key are fixed; `more` is appended after them, e.g. {"-s", "front"}
  // adds a service.
  std::vector<std::string> args{"node", "generate-join-token", "-d", "web", "-a", api, "--key", "s3cr3t-key"};
  args.insert(args.end(), more.begin(), more.end());
  const Output o = testing::run_orvane(args);
  EXPECT_EQ(o.status, 0) << o.err;
  // The 7 skips "Token:\n", so for "...Token:\nABC\n\nUsage..." start points at A and the result
  // is "ABC", up to the next newline.
  const auto start = o.out.find("Token:\n") + 7;
  return o.out.substr(start, o.out.find('\n', start) - start);
}

TEST(JoinToken, ReadsTheTokenThatGenerateJoinTokenPrints) {
  const JoinToken token = decode_join_token(generated_token("https://api.example:8443", {"-s", "front"}));
  EXPECT_EQ(token, (JoinToken{"https://api.example:8443", "web", "s3cr3t-key", "front"}));
  // Without -s the decoded token has no service at all.
  EXPECT_EQ(decode_join_token(generated_token("http://h:1")).service, std::nullopt);
}

TEST(JoinToken, ReadsBothAlphabetsAndAnyMemberOrder) {
  // "?>" makes the standard alphabet hold "/" and the URL-safe one "_".
  const std::string json = R"({"service":"s?>","key":"k","extra":1,"deployment":"d","api_endpoint":"http://a"})";
  // Both alphabets decode to the same token; the unknown "extra" key is ignored and the order of
  // the keys does not matter.
  for (const std::string& text : {core::base64url_encode(json), core::base64_encode(json)}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_join_token(text), (JoinToken{"http://a", "d", "k", "s?>"}));
  }
}

TEST(JoinToken, RefusesWhatIsNoToken) {
  // Padding after the URL-safe alphabet is refused as not base64.
  const std::string padded_url_safe = core::base64url_encode(R"({"service":"s?>"})") + "==";
  const struct {
    std::string text, message;
  } cases[] = {
      {"not base64!", "Invalid join token: not valid base64"},
      {padded_url_safe, "Invalid join token: not valid base64"},
      {core::base64url_encode(R"({"api_endpoint":"a","deployment":"d"})"), "Invalid join token: not valid JSON"},
      {core::base64url_encode(R"({"api_endpoint":"a","deployment":"d","key":"k","key":"k"})"),
       "Invalid join token: not valid JSON"},
      {core::base64url_encode(R"({"api_endpoint":"a","deployment":"d","key":"k"} x)"),
       "Invalid join token: not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only a CommandError counts as a refusal: a return is recorded as a failure, and any other
    // exception escapes and fails the test.
    try {
      decode_join_token(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(SentInClear, IsPlainHttpToAnotherHost) {
  const struct {
    const char* url;
    bool in_clear;
  } cases[] = {
      {"http://10.0.0.1:8080", true}, {"HTTP://api.example", true},    {"10.0.0.1:8080", true},
      {"api.example:80/x", true},     {"https://10.0.0.1:8443", false}, {"http://127.0.0.1:1", false},
      {"http://[::1]:1", false},      {"http://localhost:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sent_in_clear(c.url), c.in_clear) << c.url;
}

TEST(Join, RunsTheServicesOnTheMockRuntimeUntilCtrlC) {
  // A 204 with an empty body is enough for the verify step to succeed.
  FakeApi api(reply("204 No Content", ""), reply("200 OK", kTwoServices));
  // With --replicas 0, counts come from the scale modes: api is fixed at 3 and worker adaptive
  // starts at its minimum of 2.
  testing::OrvaneProcess join({"join", generated_token(api.endpoint()), "--replicas", "0"});
  ASSERT_TRUE(join.wait_for("Press Ctrl+C to leave the deployment.\n", 60s)) << join.out();
  const std::string out = join.out();
  EXPECT_EQ(out.rfind("Joining deployment: web\nAPI endpoint: " + api.endpoint() +
                          "\nAuthentication successful\nFetched deployment spec: 2 services\n\nServices to join:\n",
                      0),
            0u)
      << out;
  for (const char* line :
       {"  - api (image: lab/api:1)\n", "  - worker (image: lab/worker:1)\n",
        "Warning: Overlay network setup failed: Network error: Failed to create global overlay: Failed to create "
        "WireGuard interface: ",
        "\n=== Starting Services ===\n\n",
        "Joining service: api\n  Pulling image: lab/api:1...\n  Image pulled successfully\n  Scaling to 3 replica(s)...\n"
        "  Service 'api' joined with 3 replica(s)\n",
        "Joining service: worker\n  Pulling image: lab/worker:1...\n  Image pulled successfully\n"
        "  Scaling to 2 replica(s)...\n  Service 'worker' joined with 2 replica(s)\n",
        "\n=== Join Complete ===\nServices are running. Press Ctrl+C to leave the deployment.\n"}) {
    EXPECT_TRUE(contains(out, line)) << line << "\n---\n" << out;
  }
  // The key from the token never appears in the output.
  EXPECT_FALSE(contains(out, "s3cr3t-key")) << out;

  const auto requests = api.requests();
  // Exactly two requests are made, the verify and the spec fetch, and both carry the token's key
  // as a bearer token.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    // Appending "\r\n" gives the last header line a line ending too, so the match works wherever
    // the header sits in the head.
    EXPECT_TRUE(contains(request.head + "\r\n", "\r\nAuthorization: Bearer s3cr3t-key\r\n")) << request.head;
  }

  join.signal(SIGINT);
  EXPECT_EQ(join.wait_exit(30s), 0);
  // The Goodbye line comes after the shutdown line, so the join leaves cleanly on Ctrl+C.
  EXPECT_TRUE(contains(join.out(), "Press Ctrl+C to leave the deployment.\n\nShutting down...\nGoodbye!\n")) << join.out();
}

TEST(Join, RunsOnlyTheChosenServiceAndTheOptionWinsOverTheToken) {
  FakeApi api(reply("200 OK", "welcome"), reply("200 OK", kTwoServices));
  // The token names api, the command line names worker, and the command line wins.
  testing::OrvaneProcess join({"join", generated_token(api.endpoint(), {"-s", "api"}), "-s", "worker"});
  ASSERT_TRUE(join.wait_for("Press Ctrl+C", 60s)) << join.out();
  EXPECT_TRUE(contains(join.out(), "\nServices to join:\n  - worker (image: lab/worker:1)\n")) << join.out();
  // Without --replicas, worker joins with 1 replica instead of the minimum of 2 its adaptive scale
  // gives under --replicas 0.
  EXPECT_TRUE(contains(join.out(), "  Service 'worker' joined with 1 replica(s)\n")) << join.out();
  EXPECT_FALSE(contains(join.out(), "Joining service: api")) << join.out();
  join.signal(SIGINT);
  EXPECT_EQ(join.wait_exit(30s), 0);
}

TEST(Join, EndsWithTheReasonWhenTheApiOrTheSpecificationFails) {
  const std::string ok = reply("200 OK", "");
  // The start of a spec with the api service's object left open; each case appends the rest of its
  // fields and the closing braces.
  const std::string spec_with = std::string(R"({"version":"v1","deployment":"web","services":{"api":{"image":{"name":"i"},)");
  const struct {
    std::string name, verify, spec;
    std::vector<std::string> options;
    std::string error;
    std::size_t requests;
  } cases[] = {
      {"refused key", reply("403 Forbidden", "denied"), ok, {}, "Error: Authentication failed: 403 Forbidden - denied\n", 1},
      {"remote text is escaped and cut", reply("401 Unauthorized", "\x1b[2J" + std::string(5000, 'x')), ok, {},
       "Error: Authentication failed: 401 Unauthorized - \\u{1b}[2J" + std::string(4092, 'x') + "\n", 1},
      {"unknown status", reply("299 Fine", ""), reply("599 Odd", "?"), {},
       "Error: Failed to fetch deployment spec: 599 <unknown status code> - ?\n", 2},
      {"spec route fails", ok, reply("500 Internal Server Error", "oops"), {},
       "Error: Failed to fetch deployment spec: 500 Internal Server Error - oops\n", 2},
      {"spec not JSON", ok, reply("200 OK", "{not json"), {}, "Error: Failed to parse deployment spec\n", 2},
      {"spec not a deployment", ok, reply("200 OK", R"({"version":"v1"})"), {}, "Error: Failed to parse deployment spec\n",
       2},
      {"spec fails validation", ok,
       reply("200 OK", spec_with + R"("depends":[{"service":"ghost"}]}}})"), {},
       "Error: Fetched deployment spec is invalid\n", 2},
      {"service not in deployment", ok, reply("200 OK", kTwoServices), {"-s", "ghost"},
       "Error: Service 'ghost' not found in deployment\n", 2},
      {"failing init step ends the join even when it only warns", ok,
       reply("200 OK", spec_with + R"("init":{"steps":[{"id":"boom","uses":"init.run","with":{"command":"exit 3"},)"
                                   R"("on_failure":"warn"}]}}}})"),
       {}, "Error: Init step 'boom' failed\n", 2},
      {"unknown init action", ok,
       reply("200 OK", spec_with + R"("init":{"steps":[{"id":"s","uses":"init.nope"}]}}}})"), {},
       "Error: Invalid init action: init.nope\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApi api(c.verify, c.spec);
    std::vector<std::string> args{"join", generated_token(api.endpoint())};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // ORVANE_LOG=warn lets log records into standard error, and the failure_report helper above
    // cuts them away.
    const Output o = testing::run_orvane(args, {"ORVANE_LOG=warn"});
    EXPECT_EQ(o.status, 1) << o.out;
    const std::string report = failure_report(o.err);
    // Only the report's first line is compared, so causes beneath it are free to change.
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), c.error) << o.err;
    // The request count shows where the join stopped: 1 means the spec was never asked for, and 2
    // means the failure came after the spec was fetched.
    EXPECT_EQ(api.requests().size(), c.requests);
  }
}

TEST(Join, CannotReachTheApi) {
  // Port 1 on the loopback is expected to refuse the connection, so authentication fails with a
  // cause below the report line.
  const Output o = testing::run_orvane({"join", generated_token("http://127.0.0.1:1")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(failure_report(o.err).rfind("Error: Failed to authenticate with API\n\nCaused by:\n", 0), 0u) << o.err;
}

}  // namespace
}  // namespace orvane::cli
