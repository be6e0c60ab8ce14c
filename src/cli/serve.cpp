#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "command_error.h"
#include "commands.h"
#include "orvane/api/config.h"
#include "orvane/api/server.h"
#include "orvane/observability/log.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;

void add_signal(asio::signal_set& signals, int number, const char* context) {
  boost::system::error_code ec;
  signals.add(number, ec);
  if (ec) fail_with_os_error(ec.value(), context);
}

// Completes at the first SIGINT or SIGTERM. The set outlives the wait (the caller keeps it),
// so later signals during the drain are caught and ignored instead of ending the process.
asio::awaitable<void> shutdown_signal(std::shared_ptr<asio::signal_set> signals) {
  add_signal(*signals, SIGINT, "Failed to install Ctrl+C handler");
  add_signal(*signals, SIGTERM, "Failed to install SIGTERM handler");
  co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  obs::info(kLogTarget, "Shutdown signal received, starting graceful shutdown");
}

// A setting from the environment, or its default with a warning.
std::string credential(const char* variable, std::string_view fallback, std::string_view warning) {
  if (const char* value = std::getenv(variable)) return value;
  obs::warn(kLogTarget, warning);
  return std::string(fallback);
}

}  // namespace

asio::awaitable<void> cmd_serve(Serve args) {
  api::ApiConfig config;
  if (args.jwt_secret) {
    config.jwt_secret = *args.jwt_secret;
  } else {
    obs::warn(kLogTarget, "Using default JWT secret - NOT SAFE FOR PRODUCTION");
    config.jwt_secret = std::string(api::kDefaultJwtSecret);
  }
  config.api_key = credential("ORVANE_API_KEY", api::kDefaultApiKey, "Using default API key - NOT SAFE FOR PRODUCTION");
  config.api_secret =
      credential("ORVANE_API_SECRET", api::kDefaultApiSecret, "Using default API secret - NOT SAFE FOR PRODUCTION");
  try {
    config.bind = api::parse_socket_address(args.bind);
  } catch (...) {
    fail_with_context("Invalid bind address: " + args.bind);
  }
  config.swagger_enabled = !args.no_swagger;

  obs::info(kLogTarget, "Starting Orvane API server", {{"bind", args.bind}, {"swagger", config.swagger_enabled}});
  auto signals = std::make_shared<asio::signal_set>(co_await asio::this_coro::executor);
  // Named first: g++ 12 mishandles temporaries inside co_await expressions.
  api::ApiServer server(std::move(config));
  asio::awaitable<void> shutdown = shutdown_signal(signals);
  co_await api::run_with_shutdown(std::move(server), std::move(shutdown));
  obs::info(kLogTarget, "Server shutdown complete");
}

}  // namespace orvane::cli
