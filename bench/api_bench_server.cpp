// The API server with the rate limit switched off, for load tests that measure the server
// rather than the limiter (`serve` always keeps the limit on). Usage: api_bench_server ADDRESS
// Runs until SIGINT or SIGTERM.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <iostream>

#include "orvane/api/config.h"
#include "orvane/api/server.h"
#include "orvane/core/async_runtime.h"

namespace {

namespace asio = boost::asio;

asio::awaitable<void> until_signal() {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
  co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> serve_unlimited(orvane::api::ApiConfig config) {
  orvane::api::ApiServer server(std::move(config));
  asio::awaitable<void> shutdown = until_signal();
  co_await orvane::api::run_with_shutdown(std::move(server), std::move(shutdown));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: api_bench_server ADDRESS:PORT\n";
    return 2;
  }
  orvane::api::ApiConfig config;
  config.bind = orvane::api::parse_socket_address(argv[1]);
  config.rate_limit.enabled = false;
  orvane::core::AsyncRuntime runtime;
  runtime.block_on(serve_unlimited(std::move(config)));
  return 0;
}
