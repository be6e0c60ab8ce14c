#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "wait.h"

namespace orvane::testing {
namespace {

constexpr int kTimeoutMs = 10000;

// Compares ASCII letters without regard to case; the cast to unsigned char keeps tolower defined
// for bytes above 127.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int connect_to(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the socket out of any child process the tests start.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The descriptor is closed before throwing, so a refused connection leaks nothing.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

}  // namespace

std::string HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool HttpReply::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

HttpConnection::HttpConnection(std::uint16_t port) : fd_(connect_to(port)) {}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) close(fd_);
}

void HttpConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process; a return of 0 is treated as failure too.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

void HttpConnection::fill() {
  pollfd pfd{fd_, POLLIN, 0};
  // poll returns 0 on time-out and a negative value on error, and both end the wait.
  if (poll(&pfd, 1, kTimeoutMs) <= 0) throw std::runtime_error("timed out waiting for the server");
  char chunk[65536];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  // A recv result of 0 means the server shut the connection down in an orderly way.
  if (n <= 0) throw std::runtime_error("connection closed by the server");
  buffer_.append(chunk, static_cast<std::size_t>(n));
}

std::string HttpConnection::read_until(const std::string& delimiter) {
  std::size_t at;
  while ((at = buffer_.find(delimiter)) == std::string::npos) fill();
  std::string head = buffer_.substr(0, at);
  buffer_.erase(0, at + delimiter.size());
  return head;
}

std::string HttpConnection::read_exactly(std::size_t count) {
  while (buffer_.size() < count) fill();
  std::string out = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return out;
}

HttpReply HttpConnection::read_reply(bool head) {
  const std::string text = read_until("\r\n\r\n");
  HttpReply reply;
  std::size_t line_end = text.find("\r\n");
  const std::string status_line = text.substr(0, line_end);
  // Takes the three characters after the first space: "HTTP/1.1 204 No Content" gives 204.
  reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  // The head was cut before its blank line, so the last header line has no CRLF and npos ends the
  // loop. Lines without a colon are skipped, and only leading spaces are trimmed from values.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = text.find("\r\n", start);
    const std::string line = text.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  const std::string length = reply.header("content-length");
  // The body is read only when content-length is given and the status is 200 or more, since 1xx
  // replies have no body. Without content-length the body stays empty.
  if (!head && !length.empty() && reply.status >= 200) reply.body = read_exactly(std::stoul(length));
  return reply;
}

bool HttpConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  // Bytes already buffered mean the server sent more, which counts as not closed.
  if (!buffer_.empty()) return false;
  pollfd pfd{fd_, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  // MSG_PEEK leaves any byte in the socket. Only a result of 0, an orderly close, counts as
  // closed; data or an error does not.
  return recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

std::string request_text(const std::string& method, const std::string& target, const std::vector<std::string>& headers,
                         const std::string* body) {
  std::string text = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
  for (const std::string& h : headers) text += h + "\r\n";
  if (body != nullptr) text += "content-length: " + std::to_string(body->size()) + "\r\n";
  text += "\r\n";
  if (body != nullptr) text += *body;
  return text;
}

HttpReply http(std::uint16_t port, const std::string& method, const std::string& target,
               const std::vector<std::string>& headers, const std::string* body) {
  HttpConnection connection(port);
  std::vector<std::string> all = headers;
  // Asks the server to close after this one reply, since the connection is dropped anyway.
  all.emplace_back("connection: close");
  try {
    connection.send(request_text(method, target, all, body));
  } catch (const std::runtime_error&) {
    // A server may answer and close before the whole body is sent; its reply still counts.
  }
  return connection.read_reply(method == "HEAD");
}

HttpReply post_json(std::uint16_t port, const std::string& target, const std::string& body,
                    std::vector<std::string> headers) {
  headers.emplace_back("content-type: application/json");
  return http(port, "POST", target, headers, &body);
}

bool wait_until_serving(std::uint16_t port, std::chrono::milliseconds timeout) {
  return wait_until(
      [port] {
        try {
          // Refused connections and time-outs throw, and they count as not yet serving.
          return http(port, "GET", "/health/live").status == 200;
        } catch (const std::exception&) {
          return false;
        }
      },
      timeout);
}

}  // namespace orvane::testing
