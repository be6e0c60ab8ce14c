#pragma once
// The API server in this process on a free port of 127.0.0.1, stopped by the test through its
// shutdown waiter (or at the end of the test), with the rate limit off unless asked for.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "http_client.h"
#include "orvane/api/server.h"
#include "orvane/core/async_runtime.h"

namespace orvane::api::testing {

inline boost::asio::awaitable<void> until_cancelled(std::shared_ptr<boost::asio::steady_timer> timer) {
  co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

class RunningServer {
 public:
  // Port 0: the server reports the port it got, so no other test's server can hold it.
  explicit RunningServer(ConnectionLimits limits = {}, bool rate_limit = false) {
    namespace asio = boost::asio;
    ApiConfig config;
    config.bind = {asio::ip::make_address("127.0.0.1"), 0};
    config.rate_limit.enabled = rate_limit;
    trigger_ = std::make_shared<asio::steady_timer>(runtime_.io(), std::chrono::steady_clock::time_point::max());
    auto bound = std::make_shared<std::promise<std::uint16_t>>();
    std::future<std::uint16_t> port = bound->get_future();
    done_ = asio::co_spawn(runtime_.io(),
                           run_with_shutdown(ApiServer(config, limits), until_cancelled(trigger_),
                                             [bound](const asio::ip::tcp::endpoint& at) { bound->set_value(at.port()); }),
                           asio::use_future);
    if (port.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("server did not bind");
    port_ = port.get();
  }
  ~RunningServer() {
    if (done_.valid()) {
      shutdown();
      wait_stopped(std::chrono::seconds(10));
    }
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  std::uint16_t port() const { return port_; }
  void shutdown() {
    boost::asio::post(runtime_.io(), [timer = trigger_] { timer->cancel(); });
  }
  bool wait_stopped(std::chrono::milliseconds timeout) {
    if (done_.wait_for(timeout) != std::future_status::ready) return false;
    done_.get();
    return true;
  }

 private:
  core::AsyncRuntime runtime_{4};
  std::uint16_t port_ = 0;
  std::shared_ptr<boost::asio::steady_timer> trigger_;
  std::future<void> done_;
};

}  // namespace orvane::api::testing
