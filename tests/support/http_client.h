#pragma once
// A small blocking HTTP/1.1 client for tests, over a real socket on 127.0.0.1. Every wait is
// bounded, so a server that hangs fails the test instead of blocking it.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (any case), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void send(const std::string& bytes);
  // Reads one reply; for a reply to HEAD, no body is read whatever content-length says.
  HttpReply read_reply(bool head = false);
  // True when the server closes the connection within the time-out.
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  std::string read_until(const std::string& delimiter);
  std::string read_exactly(std::size_t count);
  void fill();

  int fd_ = -1;
  std::string buffer_;
};

// "GET /path HTTP/1.1" with a host header, the given headers, and content-length when a body
// is given; the connection is closed after the reply.
std::string request_text(const std::string& method, const std::string& target,
                         const std::vector<std::string>& headers = {}, const std::string* body = nullptr);
HttpReply http(std::uint16_t port, const std::string& method, const std::string& target,
               const std::vector<std::string>& headers = {}, const std::string* body = nullptr);
HttpReply post_json(std::uint16_t port, const std::string& target, const std::string& body,
                    std::vector<std::string> headers = {});

// Polls GET /health/live until it answers or the time-out passes.
bool wait_until_serving(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvane::testing
