#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, on its own threads. Paths:
//   /status/N   answers status N with an empty body
//   /redirect   answers 302 to /status/200
//   /slow       answers 200 after one second
//   /echo       answers 200 with the method, a blank and the request body
//   anything else answers 200 "ok"
// Connections are kept alive, so tests can see whether a client reuses them. A server made with a
// handler answers every request with the bytes the handler returns instead.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

struct TestRequest {
  std::string method;
  std::string path;
  std::string head;  // the request line and headers as received
  std::string body;
};

// The whole reply as it goes on the wire (status line, headers, body). An empty text sends
// nothing: the connection stays open and unanswered until the client gives up.
using RawHandler = std::function<std::string(const TestRequest&)>;

class TestHttpServer {
 public:
  TestHttpServer();
  explicit TestHttpServer(RawHandler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  RawHandler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> handlers_;
};

}  // namespace orvane::testing
