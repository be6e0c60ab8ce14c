#pragma once
// The API's server: HTTP/1.1 and HTTP/2 (cleartext, prior knowledge) on one port, one task per
// connection, the router and its layers, and a graceful drain when the shutdown waiter completes.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

#include "orvane/api/config.h"

namespace orvane::api {

// Limits of a connection. The defaults are the server's; tests shorten them.
struct ConnectionLimits {
  // Open connections at most; 0 is a cap below the process's descriptor limit. At the cap, the
  // connection idle the longest is closed to make room, or the new one when none is idle.
  std::size_t max_connections = 0;
  // How long a connection may wait for its next request (HTTP/2: without an open stream).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // Once a request has begun to arrive, its head, its body and its reply must pass within this
  // time; past it the connection (HTTP/2: the stream) is closed.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
};

class ApiServer {
 public:
  explicit ApiServer(ApiConfig config, ConnectionLimits limits = {})
      : config_(std::move(config)), limits_(limits) {}
  const ApiConfig& config() const noexcept { return config_; }
  const ConnectionLimits& limits() const noexcept { return limits_; }

 private:
  ApiConfig config_;
  ConnectionLimits limits_;
};

// Binds config().bind and serves until `shutdown` completes. Then it accepts no more
// connections, closes idle connections at once, lets requests in progress finish (HTTP/1.1
// replies say "connection: close"; HTTP/2 connections get a GOAWAY) and returns when every
// connection has closed, with no time limit. Throws std::system_error when the address cannot
// be bound; a failure of `shutdown` itself also starts the drain and is rethrown after it.
// `on_listening`, when given, is called once with the bound address (port 0 becomes the port
// the system chose), before any connection is accepted.
boost::asio::awaitable<void> run_with_shutdown(
    ApiServer server, boost::asio::awaitable<void> shutdown,
    std::function<void(const boost::asio::ip::tcp::endpoint&)> on_listening = {});

}  // namespace orvane::api
