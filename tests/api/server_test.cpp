// The server over real sockets on 127.0.0.1: keep-alive, HEAD, body limits, 100-continue and
// the graceful drain.

#include "orvane/api/server.h"

#include <gtest/gtest.h>

#include <boost/asio/signal_set.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "orvane/api/jwt.h"
#include "running_server.h"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using testing::HttpConnection;
using testing::HttpReply;
using testing::RunningServer;
using testing::until_cancelled;

std::string json_request(const std::string& body, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> headers{"content-type: application/json"};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return testing::request_text("POST", "/auth/token", headers, &body);
}

TEST(Server, KeepAliveServesRequestsInTurn) {
  RunningServer server;
  HttpConnection connection(server.port());
  for (int i = 0; i < 3; ++i) {
    connection.send(testing::request_text("GET", "/health/live"));
    const HttpReply reply = connection.read_reply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"status":"ok","version":"0.1.0"})");
  }
  // Pipelined requests are answered in order.
  connection.send(testing::request_text("GET", "/health/ready") + testing::request_text("GET", "/nothing"));
  EXPECT_EQ(connection.read_reply().status, 200);
  EXPECT_EQ(connection.read_reply().status, 404);
}

TEST(Server, HeadSendsTheHeadersOfGetWithoutTheBody) {
  RunningServer server;
  HttpConnection connection(server.port());
  connection.send(testing::request_text("HEAD", "/health/live") + testing::request_text("GET", "/health/live"));
  const HttpReply head = connection.read_reply(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "33");
  // Were the body sent anyway, it would be read here as the next reply's start.
  EXPECT_EQ(connection.read_reply().body, R"({"status":"ok","version":"0.1.0"})");
}

TEST(Server, BodyLimit) {
  RunningServer server;
  const std::string credentials = R"({"api_key":"dev","api_secret":"dev-secret"})";
  std::string at_limit = credentials;
  at_limit.resize(2 * 1024 * 1024, ' ');
  EXPECT_EQ(testing::post_json(server.port(), "/auth/token", at_limit).status, 200);
  EXPECT_EQ(testing::post_json(server.port(), "/auth/token", at_limit + " ").status, 413);

  // Without a length up front the limit is found while reading.
  HttpConnection chunked(server.port());
  chunked.send("POST /auth/token HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
               "transfer-encoding: chunked\r\n\r\n");
  const std::string chunk(1024 * 1024, ' ');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  try {
    for (int i = 0; i < 3; ++i) chunked.send(size + chunk + "\r\n");
  } catch (const std::exception&) {
    // The server may close before the last chunk arrives.
  }
  EXPECT_EQ(chunked.read_reply().status, 413);
}

TEST(Server, ContinueIsSentOnlyWhenTheBodyIsWanted) {
  RunningServer server;
  const std::string body = R"({"api_key":"dev","api_secret":"dev-secret"})";
  HttpConnection connection(server.port());
  connection.send("POST /auth/token HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\nexpect: 100-continue\r\n"
                  "content-length: " + std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(connection.read_reply().status, 100);
  connection.send(body);
  EXPECT_EQ(connection.read_reply().status, 200);

  // Refused from the head alone: no 100, the final reply at once.
  HttpConnection refused(server.port());
  refused.send("POST /auth/token HTTP/1.1\r\nhost: x\r\ncontent-type: text/plain\r\nexpect: 100-continue\r\n"
               "content-length: 10\r\n\r\n");
  EXPECT_EQ(refused.read_reply().status, 415);
}

TEST(Server, MalformedRequestGetsBadRequest) {
  RunningServer server;
  HttpConnection connection(server.port());
  connection.send("GET / HTTP/1.1\r\nbad header line\r\n\r\n");
  EXPECT_EQ(connection.read_reply().status, 400);
  EXPECT_TRUE(connection.closed_by_peer());
}

TEST(Server, DrainClosesIdleConnectionsAndFinishesRequestsInProgress) {
  RunningServer server;
  HttpConnection idle(server.port());
  idle.send(testing::request_text("GET", "/health/live"));
  EXPECT_EQ(idle.read_reply().status, 200);

  // A request whose body is still on its way when the drain starts.
  const std::string body = R"({"api_key":"dev","api_secret":"dev-secret"})";
  HttpConnection busy(server.port());
  const std::string request = json_request(body);
  busy.send(request.substr(0, request.size() - 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  server.shutdown();
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_FALSE(server.wait_stopped(std::chrono::milliseconds(200)));  // still draining

  busy.send(request.substr(request.size() - 5));
  const HttpReply reply = busy.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("connection"), "close");
  EXPECT_TRUE(server.wait_stopped(std::chrono::seconds(5)));
  EXPECT_THROW(HttpConnection{server.port()}, std::runtime_error);  // no longer accepting
}

TEST(Server, AddressInUseFailsWithTheSystemError) {
  RunningServer first;
  core::AsyncRuntime runtime(1);
  ApiConfig config;
  config.bind = {asio::ip::make_address("127.0.0.1"), first.port()};
  auto never = std::make_shared<asio::steady_timer>(runtime.io(), std::chrono::steady_clock::time_point::max());
  try {
    runtime.block_on(run_with_shutdown(ApiServer(config), until_cancelled(never)));
    ADD_FAILURE() << "bound twice";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EADDRINUSE);
    EXPECT_STREQ(e.what(), "Address already in use");
  }
}


// The length of such a body cannot be told, and reading it as empty would serve its bytes as a
// second request.
TEST(Server, TransferEncodingNotEndingInChunkedIsRefusedAndCloses) {
  RunningServer server;
  const struct {
    const char* version;
    const char* fields;
  } cases[] = {
      {"HTTP/1.1", "transfer-encoding: gzip\r\n"},
      {"HTTP/1.1", "transfer-encoding: chunked, identity\r\n"},
      {"HTTP/1.1", "transfer-encoding: chunked, chunked\r\n"},
      {"HTTP/1.1", "transfer-encoding: gzip\r\ncontent-length: 4\r\n"},
      {"HTTP/1.0", "transfer-encoding: chunked\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    HttpConnection connection(server.port());
    connection.send(std::string("POST /auth/token ") + c.version + "\r\nhost: x\r\ncontent-type: application/json\r\n" +
                    c.fields + "\r\n0\r\n\r\n" + testing::request_text("GET", "/nothing"));
    EXPECT_EQ(connection.read_reply().status, 400);
    EXPECT_TRUE(connection.closed_by_peer());  // and the GET was not answered
  }
}

// The parser refuses DEL in a field value; in Authorization the token check answers instead.
TEST(Server, DelInAuthorizationIsAMissingTokenWithCorsHeaders) {
  RunningServer server;
  const HttpReply refused = testing::http(server.port(), "GET", "/api/v1/deployments", {"authorization: Bearer a\x7f" "b"});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"unauthorized","message":"Unauthorized: Missing Authorization header"})");
  EXPECT_EQ(refused.header("access-control-allow-origin"), "*");
  // Folded onto a second line, the value is still Authorization's.
  EXPECT_EQ(testing::http(server.port(), "GET", "/api/v1/deployments", {"authorization: Bearer\r\n a\x7f" "b"}).status, 401);
  EXPECT_EQ(testing::http(server.port(), "GET", "/health/live", {"x-note: a\x7f" "b"}).status, 400);
}

TEST(Server, IdleConnectionsCloseAfterTheIdleLimit) {
  ConnectionLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(200);
  RunningServer server(limits);
  HttpConnection silent(server.port());
  HttpConnection served(server.port());
  served.send(testing::request_text("GET", "/health/live"));
  EXPECT_EQ(served.read_reply().status, 200);
  EXPECT_TRUE(silent.closed_by_peer());
  EXPECT_TRUE(served.closed_by_peer());
}

// The status of a GET on the connection, or 0 when the server closed it.
int round_trip(HttpConnection& connection, const std::string& path) {
  try {
    connection.send(testing::request_text("GET", path));
    return connection.read_reply().status;
  } catch (const std::runtime_error&) {
    return 0;
  }
}

// A connection that has been served once, so the server knows it; null when it was refused.
std::unique_ptr<HttpConnection> served_connection(std::uint16_t port) {
  auto connection = std::make_unique<HttpConnection>(port);
  return round_trip(*connection, "/health/live") == 200 ? std::move(connection) : nullptr;
}

// Which idle connection goes depends on when the server saw each go idle, which a client cannot
// tell: the test asks that one goes and the other still serves. A connection the server has not
// seen go idle yet cannot make room, so the new one may be refused and is tried again.
TEST(Server, AtTheCapAnIdleConnectionMakesRoom) {
  ConnectionLimits limits;
  limits.max_connections = 2;
  RunningServer server(limits);
  std::unique_ptr<HttpConnection> first = served_connection(server.port());
  std::unique_ptr<HttpConnection> second = served_connection(server.port());
  ASSERT_TRUE(first && second);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::unique_ptr<HttpConnection> third;
  while (!third && std::chrono::steady_clock::now() < deadline) third = served_connection(server.port());
  ASSERT_TRUE(third);
  const int first_status = round_trip(*first, "/health/ready");
  const int second_status = round_trip(*second, "/health/ready");
  EXPECT_TRUE((first_status == 0 && second_status == 200) || (first_status == 200 && second_status == 0))
      << first_status << " " << second_status;
}

TEST(Server, AtTheCapWithEveryConnectionBusyANewOneIsClosed) {
  ConnectionLimits limits;
  limits.max_connections = 1;
  RunningServer server(limits);
  const std::string body = R"({"api_key":"dev","api_secret":"dev-secret"})";
  const std::string head = "POST /auth/token HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
                           "expect: 100-continue\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::unique_ptr<HttpConnection> busy;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!busy && std::chrono::steady_clock::now() < deadline) {
    busy = std::make_unique<HttpConnection>(server.port());
    try {
      busy->send(head);
      if (busy->read_reply().status != 100) busy.reset();  // the server now waits for the body
    } catch (const std::runtime_error&) {
      busy.reset();
    }
  }
  ASSERT_TRUE(busy);
  HttpConnection refused(server.port());
  EXPECT_TRUE(refused.closed_by_peer());
  busy->send(body);
  EXPECT_EQ(busy->read_reply().status, 200);
}

// The server alone in a child process, so that its descriptor limit and its memory are its own.
// It binds port 0 and reports the port through a pipe.
class ChildServer {
 public:
  explicit ChildServer(rlim_t descriptors) {
    int report[2];
    if (pipe(report) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      const rlimit limit{descriptors, descriptors};
      setrlimit(RLIMIT_NOFILE, &limit);
      run(report[1]);
      _exit(0);
    }
    close(report[1]);
    pollfd pfd{report[0], POLLIN, 0};
    if (poll(&pfd, 1, 10000) != 1 || read(report[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(report[0]);
    EXPECT_NE(port_, 0);
  }
  ~ChildServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

  std::size_t open_descriptors() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) ++count;
    return count;
  }
  std::size_t resident_bytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
  }

 private:
  static void run(int report) {
    core::AsyncRuntime runtime(2);
    ApiConfig config;
    config.bind = {boost::asio::ip::make_address("127.0.0.1"), 0};
    config.rate_limit.enabled = false;
    auto never = std::make_shared<boost::asio::steady_timer>(runtime.io(), std::chrono::steady_clock::time_point::max());
    runtime.block_on(run_with_shutdown(ApiServer(config), until_cancelled(never),
                                       [report](const boost::asio::ip::tcp::endpoint& at) {
                                         const std::uint16_t port = at.port();
                                         [[maybe_unused]] const auto written = write(report, &port, sizeof port);
                                         close(report);
                                       }));
  }

  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

std::vector<std::unique_ptr<HttpConnection>> open_connections(std::uint16_t port, std::size_t count) {
  std::vector<std::unique_ptr<HttpConnection>> connections;
  for (std::size_t i = 0; i < count; ++i) connections.push_back(std::make_unique<HttpConnection>(port));
  return connections;
}

// Polls until the server holds at least `count` descriptors, or the bound passes.
bool wait_for_descriptors(const ChildServer& server, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.open_descriptors() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Server, MoreConnectionsThanDescriptorsLeaveHealthAnswering) {
  ChildServer server(256);
  const auto silent = open_connections(server.port(), 400);
  EXPECT_EQ(testing::http(server.port(), "GET", "/health/live").status, 200);
}

TEST(Server, AnIdleConnectionHoldsNoReadBuffer) {
  constexpr std::size_t kConnections = 2000;
  ChildServer server(8192);
  const std::size_t descriptors = server.open_descriptors();
  const std::size_t before = server.resident_bytes();
  const auto silent = open_connections(server.port(), kConnections);
  // A few of the descriptors counted before may have been the start-up's own, closed since.
  ASSERT_TRUE(wait_for_descriptors(server, descriptors + kConnections - 4))
      << server.open_descriptors() << " of " << descriptors + kConnections;
  // A 16 KiB buffer each would be over 32 MB; sockets, timers and frames take a few KiB.
  const std::size_t per_connection = (server.resident_bytes() - before) / kConnections;
  EXPECT_LT(per_connection, 8u * 1024) << per_connection;
}


// Texts that hold a NUL byte are answered whole, the NUL escaped by the JSON writer.
TEST(Server, ANulByteInAPathValueOrASpecificationIsAnsweredWhole) {
  RunningServer server;
  const std::string bearer =
      "authorization: Bearer " + create_token(Claims::make("t", {"admin"}, 3600), kDefaultJwtSecret);
  const HttpReply missing = testing::http(server.port(), "GET", "/api/v1/deployments/a%00b", {bearer});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"not_found","message":"Not found: Deployment 'a\u0000b' not found"})");

  const std::string spec =
      R"({"spec":"version: v1\ndeployment: web-app\nservices:\n  web:\n    image: {name: x, pull_policy: \"a\\0b\"}\n"})";
  const HttpReply invalid = testing::post_json(server.port(), "/api/v1/deployments", spec, {bearer});
  EXPECT_EQ(invalid.status, 400);
  EXPECT_NE(invalid.body.find("a\\u0000b"), std::string::npos) << invalid.body;
  EXPECT_NE(invalid.body.find(" at line "), std::string::npos) << invalid.body;
}

}  // namespace
}  // namespace orvane::api
