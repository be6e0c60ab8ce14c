#pragma once
// Requests and replies as the routes and layers see them, apart from the wire: the server
// fills a Request from the parsed head (and later the body) and writes the Response out.

#include <string>
#include <string_view>
#include <vector>

namespace orvane::api {

struct Header {
  std::string name;
  std::string value;
};

// In arrival order; names are compared without regard to case.
class Headers {
 public:
  // The first occurrence, or null.
  const std::string* find(std::string_view name) const;
  void add(std::string name, std::string value) { list_.push_back({std::move(name), std::move(value)}); }
  const std::vector<Header>& list() const noexcept { return list_; }

 private:
  std::vector<Header> list_;
};

struct Request {
  std::string method;  // as sent, case-sensitive
  std::string target;  // path and query as sent
  unsigned version = 11;  // 10, 11 or 20 (HTTP/2)
  Headers headers;
  std::string body;  // empty until the body has been read
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
};

Response json_response(unsigned status, std::string body);
// The server's own refusals (unknown path, bad body): plain text, not the JSON error reply.
Response text_response(unsigned status, std::string body);
Response error_response(const class ApiError& error);

}  // namespace orvane::api
