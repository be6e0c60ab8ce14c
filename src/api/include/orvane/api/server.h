#pragma once
// The API's HTTP/1.1 server: one task per connection, keep-alive, the router and its layers,
// and a graceful drain when the shutdown waiter completes.

#include <boost/asio/awaitable.hpp>

#include "orvane/api/config.h"

namespace orvane::api {

class ApiServer {
 public:
  explicit ApiServer(ApiConfig config) : config_(std::move(config)) {}
  const ApiConfig& config() const noexcept { return config_; }

 private:
  ApiConfig config_;
};

// Binds config().bind and serves until `shutdown` completes. Then it accepts no more
// connections, closes idle keep-alive connections at once, lets requests in progress finish
// (their replies say "connection: close") and returns when every connection has closed, with
// no time limit. Throws std::system_error when the address cannot be bound; a failure of
// `shutdown` itself also starts the drain and is rethrown after it.
boost::asio::awaitable<void> run_with_shutdown(ApiServer server, boost::asio::awaitable<void> shutdown);

}  // namespace orvane::api
