/*
 * Runs a loopback HTTP/1.1 server. The constructor binds a kernel-chosen port and starts an accept
 * thread, which starts one thread per connection; each of those reads requests in a loop and
 * answers through the handler or the built-in paths. open_fds_ and handlers_ are shared under
 * mutex_ between the acceptor and the destructor, which stops accepting before it shuts
 * connections down and joins.
 */
#include "test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace orvane::testing {

TestHttpServer::TestHttpServer() : TestHttpServer(RawHandler{}) {}

TestHttpServer::TestHttpServer(RawHandler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0) {
    throw std::runtime_error("test server cannot listen");
  }
  // sin_port was left 0, so bind took a free port; getsockname reads back which one.
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  // Shutting the listener down makes a blocked accept4 fail, so accept_loop returns; the flag ends
  // the loop if it is between accepts.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard lock(mutex_);
    // The acceptor is already joined, so handlers_ no longer grows; shutdown makes each handler's
    // recv return 0, so its serve returns and the joins below end.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : handlers_) t.join();
  // Closed only after every handler has exited, so none reads a descriptor number the kernel could
  // reuse.
  for (int fd : open_fds_) ::close(fd);
}

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Counted per connection, not per request, so tests can tell keep-alive reuse from new
    // connections.
    ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    handlers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHttpServer::serve(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    std::size_t head_end;
    // Bytes past one request stay in buffer for the next request on the same connection.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    std::size_t length = 0;
    // The match is case-sensitive; without it the body is empty. For "Content-Length: 5\r\n",
    // stoul stops at the CR and gives 5.
    if (const std::size_t at = head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(head.substr(at + 16));
    }
    while (buffer.size() < length) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string body = buffer.substr(0, length);
    buffer.erase(0, length);

    // For "GET /a?x=1 HTTP/1.1", method is GET and path is "/a?x=1"; a query string stays in the
    // path.
    const std::string method = head.substr(0, head.find(' '));
    const std::size_t path_at = head.find(' ') + 1;
    const std::string path = head.substr(path_at, head.find(' ', path_at) - path_at);
    if (handler_) {
      const std::string reply = handler_(TestRequest{method, path, head, body});
      // An empty reply sends nothing, yet the loop still waits for the next request.
      if (!reply.empty() && ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
      continue;
    }
    int status = 200;
    std::string reply_body = "ok";
    std::string extra;
    if (path.starts_with("/status/")) {
      // "/status/204" gives 204.
      status = std::stoi(path.substr(8));
      reply_body.clear();
    } else if (path == "/redirect") {
      status = 302;
      extra = "Location: /status/200\r\n";
      reply_body.clear();
    } else if (path == "/slow") {
      // Only this connection's thread sleeps; other connections are still answered.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (path == "/missing") {
      status = 404;
      reply_body = "not here";
    } else if (path == "/echo") {
      reply_body = method + " " + body;
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Length: " +
                              std::to_string(reply_body.size()) + "\r\nX-Test: yes\r\n" + extra + "\r\n" + reply_body;
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
  }
}

}  // namespace orvane::testing
