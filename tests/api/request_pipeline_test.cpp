// The router and its layers without sockets: a request head goes in, the reply comes out.

#include "request_pipeline.h"

#include <gtest/gtest.h>

#include <mutex>

#include "orvane/observability/log_filter.h"
#include "orvane/observability/subscriber.h"

namespace orvane::api {
namespace {

namespace obs = observability;

// Every log record of this test binary, one JSON line each.
class CapturedLog {
 public:
  // On the first call this installs a process-wide subscriber at info level whose sink appends to
  // one heap-held instance. The function-local static runs the installation once, so later calls
  // only return the same object, and the captured pointer stays valid for the life of the process.
  static CapturedLog& get() {
    static CapturedLog* log = [] {
      auto* captured = new CapturedLog;
      obs::install_subscriber(std::make_shared<obs::Subscriber>(
          *obs::LogFilter::parse("info"), obs::SubscriberOptions{},
          [captured](std::string_view text) {
            // The sink may run on any thread that logs, so appends take the same mutex that take()
            // uses.
            std::scoped_lock lock(captured->mutex_);
            captured->text_ += text;
          }));
      return captured;
    }();
    return *log;
  }
  std::string take() {
    std::scoped_lock lock(mutex_);
    // Swapping in an empty string returns everything logged since the previous take and clears it.
    // Each test therefore counts only its own records.
    return std::exchange(text_, {});
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  // The search resumes one byte past each hit, so overlapping occurrences are counted: "aa" in
  // "aaa" gives 2.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The secret matches the default key that bearer() signs with. The limiter is off so the many
// requests in one test are never refused with 429; only the rate-limit test turns it back on.
ApiConfig test_config() {
  ApiConfig config;
  config.jwt_secret = "secret";
  config.rate_limit.enabled = false;
  return config;
}

// Headers are added in the order given, and the body and remaining fields start empty.
Request head(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request request{std::move(method), std::move(target), 11, {}, {}};
  for (auto& [name, value] : headers) request.headers.add(std::move(name), std::move(value));
  return request;
}

// The token has subject "ana", the given roles and a 3600 s lifetime. Tests strip the 7 characters
// of "Bearer " with substr(7) to reuse the bare token.
std::string bearer(std::vector<std::string> roles, std::string_view secret = "secret") {
  return "Bearer " + create_token(Claims::make("ana", std::move(roles), 3600), secret);
}

// Runs the exchange to its end, giving the body if one is wanted.
Response run(const RequestPipeline& pipeline, Request request, std::optional<std::string> body = std::nullopt) {
  Exchange exchange(pipeline, std::move(request));
  // Whether the route wants a body is decided from the head alone. The body argument must agree
  // with that decision, so each call states which kind of route it expects.
  if (exchange.wants_body()) {
    EXPECT_TRUE(body.has_value()) << "the route wants a body";
    exchange.take_body(body.value_or(""));
  } else {
    EXPECT_FALSE(body.has_value()) << "the route answered before the body";
  }
  return exchange.finish();
}

std::string header(const Response& response, std::string_view name) {
  const std::string* value = response.headers.find(name);
  return value == nullptr ? "<none>" : *value;
}

class Pipeline : public ::testing::Test {
 protected:
  // The member pipeline already exists here; draining the log drops records from earlier tests
  // and, on the first test, installs the capture.
  void SetUp() override { CapturedLog::get().take(); }
  RequestPipeline pipeline{test_config()};
};

// The health routes take no token, so even a junk bearer gets 200, and the query string plays no
// part in matching.
TEST_F(Pipeline, HealthProbesAnswerWithoutToken) {
  for (const char* path : {"/health/live", "/health/ready", "/health/live?x=1"}) {
    const Response r = run(pipeline, head("GET", path, {{"authorization", "Bearer junk"}}));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"status":"ok","version":"0.1.0"})");
    EXPECT_EQ(header(r, "content-type"), "application/json");
    EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
    EXPECT_EQ(header(r, "vary"), "origin, access-control-request-method, access-control-request-headers");
  }
}

// A trailing slash, an empty segment or a bare prefix never matches. A known path with the wrong
// method gets 405, with HEAD listed beside GET in Allow. Both kinds of reply have an empty body.
TEST_F(Pipeline, UnknownPathsAndMethods) {
  const struct {
    const char* method;
    const char* path;
    unsigned status;
    const char* allow;
  } cases[] = {
      {"GET", "/api/v1/nothing", 404, "<none>"},
      {"GET", "/health", 404, "<none>"},
      {"GET", "/health/live/", 404, "<none>"},
      {"GET", "/api/v1/deployments/", 404, "<none>"},
      {"GET", "/api/v1/deployments//services", 404, "<none>"},
      {"PATCH", "/health/ready", 405, "GET,HEAD"},
      {"PUT", "/api/v1/deployments", 405, "GET,HEAD,POST"},
      {"POST", "/api/v1/deployments/web", 405, "GET,HEAD,DELETE"},
      {"get", "/health/live", 405, "GET,HEAD"},  // methods are case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Response r = run(pipeline, head(c.method, c.path));
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(header(r, "allow"), c.allow);
  }
}

TEST_F(Pipeline, HeadRunsTheGetRoute) {
  Exchange exchange(pipeline, head("HEAD", "/health/live"));
  EXPECT_TRUE(exchange.head_only());
  // 33 is the length of {"status":"ok","version":"0.1.0"}. finish still builds the full GET reply,
  // and head_only tells the caller to drop the body.
  EXPECT_EQ(exchange.finish().body.size(), 33u);  // the server drops it, keeping the length
}

// OPTIONS is answered before routing, so even an unknown path gets 200 with wildcard CORS headers.
TEST_F(Pipeline, EveryOptionsRequestIsAPreflight) {
  for (const char* path : {"/api/v1/deployments", "/health/live", "/nowhere"}) {
    const Response r = run(pipeline, head("OPTIONS", path));
    EXPECT_EQ(r.status, 200u) << path;
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
    EXPECT_EQ(header(r, "access-control-allow-methods"), "*");
    EXPECT_EQ(header(r, "access-control-allow-headers"), "*");
    EXPECT_EQ(header(r, "access-control-max-age"), "3600");
  }
}

// Only an exact listed origin is echoed, and a request without Origin gets no allow-origin header.
// An entry holding a control byte never matches, even the identical origin. A "*" entry makes
// construction throw.
TEST_F(Pipeline, OriginListEchoesOnlyListedOrigins) {
  ApiConfig config = test_config();
  config.cors_origins = {"https://a.example", "bad\x01origin"};
  const RequestPipeline listed(config);
  EXPECT_EQ(header(run(listed, head("GET", "/health/live", {{"origin", "https://a.example"}})),
                   "access-control-allow-origin"),
            "https://a.example");
  EXPECT_EQ(header(run(listed, head("GET", "/health/live", {{"origin", "https://b.example"}})),
                   "access-control-allow-origin"),
            "<none>");
  EXPECT_EQ(header(run(listed, head("GET", "/health/live")), "access-control-allow-origin"), "<none>");

  config.cors_origins = {"bad\x7forigin"};
  const RequestPipeline none_allowed(config);
  EXPECT_EQ(header(run(none_allowed, head("OPTIONS", "/health/live", {{"origin", "bad\x7forigin"}})),
                   "access-control-allow-origin"),
            "<none>");

  config.cors_origins = {"*"};
  EXPECT_THROW(RequestPipeline{config}, std::logic_error);
}

// Header values with non-ASCII or DEL bytes read as missing. A wrong scheme or a lowercase
// "bearer" is a format error. An empty token, an extra space before the token and a foreign
// signature reach the verifier and give its own error text.
TEST_F(Pipeline, AuthorizationHeaderChecks) {
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
  } cases[] = {
      {{}, "Unauthorized: Missing Authorization header"},
      {{{"authorization", "Bearer \x80"}}, "Unauthorized: Missing Authorization header"},
      {{{"authorization", "Bearer a\x7f"}}, "Unauthorized: Missing Authorization header"},
      {{{"authorization", ""}}, "Unauthorized: Invalid Authorization header format"},
      {{{"authorization", "Bearer"}}, "Unauthorized: Invalid Authorization header format"},
      {{{"authorization", "bearer " + bearer({}).substr(7)}}, "Unauthorized: Invalid Authorization header format"},
      {{{"authorization", "Basic ZGV2OmRldg=="}}, "Unauthorized: Invalid Authorization header format"},
      {{{"authorization", "Bearer "}}, "Unauthorized: Invalid token: InvalidToken"},
      {{{"authorization", "Bearer  " + bearer({}).substr(7)}}, "Unauthorized: Invalid token: Base64 error: "},
      {{{"authorization", bearer({}, "other")}}, "Unauthorized: Invalid token: InvalidSignature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Response r = run(pipeline, head("GET", "/api/v1/deployments", c.headers));
    EXPECT_EQ(r.status, 401u);
    EXPECT_NE(r.body.find(R"("message":")" + c.message), std::string::npos) << r.body;
  }
  // The header name matches in any letter case.
  EXPECT_EQ(run(pipeline, head("GET", "/api/v1/deployments", {{"AuThOrIzAtIoN", bearer({})}})).status, 200u);
  // One WARN per refusal by the verifier, none for the header checks before it.
  EXPECT_EQ(count(CapturedLog::get().take(), "Token verification failed"), 3u);
}

// Without a token the exchange answers 401 and never asks for the body. With a token, a non-JSON
// content type gives 415, also before the body, because run is passed none.
TEST_F(Pipeline, AuthenticationComesBeforeTheBody) {
  Exchange exchange(pipeline, head("POST", "/api/v1/deployments", {{"content-type", "text/plain"}}));
  EXPECT_FALSE(exchange.wants_body());
  EXPECT_EQ(exchange.finish().status, 401u);

  const Response no_json = run(pipeline, head("POST", "/api/v1/deployments",
                                              {{"authorization", bearer({"reader"})}, {"content-type", "text/plain"}}));
  EXPECT_EQ(no_json.status, 415u);
}

TEST_F(Pipeline, DeploymentRoutes) {
  const auto token = std::make_pair(std::string("authorization"), bearer({"reader"}));
  const auto json = std::make_pair(std::string("content-type"), std::string("application/json"));
  // With nothing deployed, the list is an empty JSON array.
  EXPECT_EQ(run(pipeline, head("GET", "/api/v1/deployments", {token})).body, "[]");
  // Path captures are percent-decoded, so my%20app is looked up as "my app", and an undecodable
  // %ff gives 400.
  const Response missing = run(pipeline, head("GET", "/api/v1/deployments/my%20app", {token}));
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"error":"not_found","message":"Not found: Deployment 'my app' not found"})");
  EXPECT_EQ(run(pipeline, head("DELETE", "/api/v1/deployments/web", {token})).body,
            R"({"error":"not_found","message":"Not found: Deployment 'web' not found"})");
  EXPECT_EQ(run(pipeline, head("GET", "/api/v1/deployments/%ff", {token})).status, 400u);

  const Response accepted = run(pipeline, head("POST", "/api/v1/deployments", {token, json}),
                                R"({"spec":"version: v1\ndeployment: shop\nservices:\n  web:\n    image:\n      name: nginx\n"})");
  // A valid spec reaches a handler that is not implemented, giving a 500 and exactly one "response
  // failed" record. The 400 and 422 replies below log none.
  EXPECT_EQ(accepted.status, 500u);
  EXPECT_EQ(accepted.body, R"({"error":"internal_error","message":"Internal error: Not implemented"})");
  EXPECT_EQ(count(CapturedLog::get().take(), "response failed"), 1u);

  const Response bad_yaml = run(pipeline, head("POST", "/api/v1/deployments", {token, json}), R"({"spec":"a: [b"})");
  EXPECT_EQ(bad_yaml.status, 400u);
  EXPECT_NE(bad_yaml.body.find(R"("message":"Bad request: Invalid spec: YAML parse error: )"), std::string::npos)
      << bad_yaml.body;
  // "{}" is well-formed JSON without a spec, which gives 422; "{" does not parse, which gives 400.
  EXPECT_EQ(run(pipeline, head("POST", "/api/v1/deployments", {token, json}), "{}").status, 422u);
  EXPECT_EQ(run(pipeline, head("POST", "/api/v1/deployments", {token, json}), "{").status, 400u);
  EXPECT_EQ(count(CapturedLog::get().take(), "response failed"), 0u);
}

TEST_F(Pipeline, ServiceRoutesAndTheOperatorRole) {
  const auto json = std::make_pair(std::string("content-type"), std::string("application/json"));
  const auto as = [](std::vector<std::string> roles) {
    return std::make_pair(std::string("authorization"), bearer(std::move(roles)));
  };
  EXPECT_EQ(run(pipeline, head("GET", "/api/v1/deployments/any/services", {as({})})).body, "[]");
  EXPECT_EQ(run(pipeline, head("GET", "/api/v1/deployments/shop/services/web", {as({})})).body,
            R"({"error":"not_found","message":"Not found: Service 'shop/web' not found"})");

  const std::string scale = "/api/v1/deployments/shop/services/web/scale";
  const struct {
    std::vector<std::string> roles;
    std::string body;
    unsigned status;
  } cases[] = {
      {{"operator"}, R"({"replicas":3})", 404}, {{"admin"}, R"({"replicas":3})", 404},
      {{"reader"}, R"({"replicas":3})", 403},   {{"deployer"}, "[3]", 403},
      {{}, R"({"replicas":3})", 403},           {{"reader"}, "{}", 422},  // the body is read before the role
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.roles.size()));
    const Response r = run(pipeline, head("POST", scale, {as(c.roles), json}), c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"error":"forbidden","message":"Forbidden: Role 'operator' required"})");
    }
  }

  const std::string logs = "/api/v1/deployments/shop/services/web/logs";
  // %2B5 decodes to +5 and is accepted as a line count. lines=abc is 400 only with a token;
  // without one it is 401, so authentication comes before the query is read.
  EXPECT_EQ(run(pipeline, head("GET", logs + "?lines=%2B5&follow=true&instance=x", {as({})})).status, 404u);
  EXPECT_EQ(run(pipeline, head("GET", logs + "?lines=abc", {as({})})).status, 400u);
  EXPECT_EQ(run(pipeline, head("GET", logs + "?lines=abc")).status, 401u);
}

TEST_F(Pipeline, TokenRoute) {
  const auto json = std::make_pair(std::string("content-type"), std::string("application/json"));
  // The dev pair gets an admin token for subject "dev" that lasts 3600 s.
  const Response issued = run(pipeline, head("POST", "/auth/token", {json}), R"({"api_key":"dev","api_secret":"dev-secret"})");
  ASSERT_EQ(issued.status, 200u);
  EXPECT_EQ(issued.body.find(R"({"access_token":")"), 0u);
  EXPECT_NE(issued.body.find(R"(","token_type":"Bearer","expires_in":3600})"), std::string::npos);
  // 17 is the length of {"access_token":", so the token runs from there to the next quote.
  const std::string token = issued.body.substr(17, issued.body.find('"', 17) - 17);
  const Claims claims = verify_token("secret", token);
  EXPECT_EQ(claims.sub, "dev");
  EXPECT_EQ(claims.roles, std::vector<std::string>{"admin"});
  EXPECT_EQ(claims.exp, claims.iat + 3600);

  // Both fields are compared exactly, so case or a trailing space fails. The body may also be a
  // two-element array.
  for (std::string_view body : {R"({"api_key":"dev","api_secret":"wrong"})", R"({"api_key":"Dev","api_secret":"dev-secret"})",
                                R"({"api_key":"dev ","api_secret":"dev-secret"})", R"(["dev","dev-secret "])"}) {
    const Response r = run(pipeline, head("POST", "/auth/token", {json}), std::string(body));
    EXPECT_EQ(r.status, 401u) << body;
    EXPECT_EQ(r.body, R"({"error":"unauthorized","message":"Unauthorized: Invalid credentials"})");
  }
  EXPECT_EQ(run(pipeline, head("POST", "/auth/token", {json}), R"(["dev","dev-secret"])").status, 200u);
  // An empty body with JSON type is 400. A wrong or missing content type gives 415 without reading
  // any body.
  EXPECT_EQ(run(pipeline, head("POST", "/auth/token", {json}), "").status, 400u);
  EXPECT_EQ(run(pipeline, head("POST", "/auth/token", {{"content-type", "text/plain"}})).status, 415u);
  EXPECT_EQ(run(pipeline, head("POST", "/auth/token")).status, 415u);
}

// A configured pair replaces the dev pair entirely, so dev/dev-secret stops working.
TEST_F(Pipeline, CredentialPairComesFromTheConfiguration) {
  ApiConfig config = test_config();
  config.api_key = "ops";
  config.api_secret = "long-and-random";
  const RequestPipeline custom(config);
  const auto json = std::make_pair(std::string("content-type"), std::string("application/json"));
  EXPECT_EQ(run(custom, head("POST", "/auth/token", {json}), R"(["dev","dev-secret"])").status, 401u);
  EXPECT_EQ(run(custom, head("POST", "/auth/token", {json}), R"(["ops","long-and-random"])").status, 200u);
}

TEST_F(Pipeline, RateLimitRefusesWithOneWarningEach) {
  ApiConfig config = test_config();
  config.rate_limit.enabled = true;
  const RequestPipeline limited(config);
  int refused = 0;
  for (int i = 0; i < 80; ++i) {
    // Every request carries an origin, so each 429 can be checked for the wildcard allow-origin
    // header.
    const Response r = run(limited, head("GET", "/health/live", {{"origin", "https://x"}}));
    if (r.status == 429) {
      ++refused;
      EXPECT_EQ(r.body, R"({"error":"rate_limited","message":"Rate limited"})");
      EXPECT_EQ(header(r, "access-control-allow-origin"), "*");
    }
  }
  EXPECT_GE(refused, 25);  // 50 pass at once; at most a few more as the clock moves
  EXPECT_EQ(count(CapturedLog::get().take(), "Rate limit exceeded"), static_cast<std::size_t>(refused));
  // Preflights never reach the limiter.
  EXPECT_EQ(run(limited, head("OPTIONS", "/health/live")).status, 200u);
}

// refuse_body stands in for a body the caller found too large; the status passed to it becomes the
// reply's status.
TEST_F(Pipeline, RefusedBodies) {
  const auto json = std::make_pair(std::string("content-type"), std::string("application/json"));
  Exchange too_large(pipeline, head("POST", "/auth/token", {json}));
  ASSERT_TRUE(too_large.wants_body());
  too_large.refuse_body(413);
  EXPECT_EQ(too_large.finish().status, 413u);
}

}  // namespace
}  // namespace orvane::api
