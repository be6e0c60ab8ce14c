// The server over real sockets on 127.0.0.1: keep-alive, HEAD, body limits, 100-continue and
// the graceful drain.

#include "orvane/api/server.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>

#include "http_client.h"
#include "orvane/core/async_runtime.h"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using testing::HttpConnection;
using testing::HttpReply;

asio::awaitable<void> until_cancelled(std::shared_ptr<asio::steady_timer> timer) {
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
}

// A server on a free port, stopped by the test through its shutdown waiter.
class RunningServer {
 public:
  explicit RunningServer(bool rate_limit = false) : port_(testing::free_port()) {
    ApiConfig config;
    config.bind = {asio::ip::make_address("127.0.0.1"), port_};
    config.rate_limit.enabled = rate_limit;
    trigger_ = std::make_shared<asio::steady_timer>(runtime_.io(), std::chrono::steady_clock::time_point::max());
    done_ = asio::co_spawn(runtime_.io(), run_with_shutdown(ApiServer(config), until_cancelled(trigger_)),
                           asio::use_future);
    EXPECT_TRUE(testing::wait_until_serving(port_));
  }
  ~RunningServer() {
    if (done_.valid()) {
      shutdown();
      wait_stopped(std::chrono::seconds(10));
    }
  }

  std::uint16_t port() const { return port_; }
  void shutdown() {
    asio::post(runtime_.io(), [timer = trigger_] { timer->cancel(); });
  }
  bool wait_stopped(std::chrono::milliseconds timeout) {
    if (done_.wait_for(timeout) != std::future_status::ready) return false;
    done_.get();
    return true;
  }

 private:
  core::AsyncRuntime runtime_{4};
  std::uint16_t port_;
  std::shared_ptr<asio::steady_timer> trigger_;
  std::future<void> done_;
};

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

}  // namespace
}  // namespace orvane::api
