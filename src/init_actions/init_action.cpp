/*
 * Init actions are built from a step's parameters and then run. from_spec reads typed parameters
 * and falls back to each action's default time-out. wait_tcp and wait_http share one loop: try,
 * return on success, and throw once an attempt ends at or past the time-out counted from the
 * start; otherwise sleep the interval and retry. run_command maps run_process's result onto
 * InitActionError, and execute dispatches on the alternative.
 */
#include "orvane/core/sleep.h"
#include "orvane/init_actions/init_action.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <system_error>

#include "orvane/core/child_process.h"
#include "orvane/core/core_error.h"
#include "orvane/core/http_client.h"
#include "orvane/core/utf8.h"
#include "orvane/init_actions/init_action_error.h"

namespace orvane::init_actions {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Null both when the key is absent and when it holds something other than text, so from_spec
// reports either as missing.
const std::string* text_param(const Params& with, const std::string& key) {
  auto found = with.find(key);
  if (found == with.end()) return nullptr;
  return std::get_if<std::string>(&found->second.value);
}

// Only a whole number 0 or more counts; a text, a negative number or a fraction does not.
std::optional<std::uint64_t> whole_param(const Params& with, const std::string& key) {
  auto found = with.find(key);
  if (found == with.end()) return std::nullopt;
  if (const auto* n = std::get_if<std::uint64_t>(&found->second.value)) return *n;
  return std::nullopt;
}

std::chrono::seconds timeout_param(const Params& with, std::chrono::seconds fallback) {
  const std::optional<std::uint64_t> n = whole_param(with, "timeout");
  // Beyond what a duration in nanoseconds holds (some 290 years) is as good as forever.
  if (!n) return fallback;
  // 2^33 seconds is about 272 years, so the clamp keeps a later conversion to nanoseconds from
  // overflowing; a value such as 3600 passes unchanged.
  return std::chrono::seconds(std::min<std::uint64_t>(*n, 1ULL << 33));
}

std::string timeout_reason(std::chrono::seconds timeout) {
  // A 30-second time-out, for example, gives "timeout after 30s".
  return "timeout after " + std::to_string(timeout.count()) + "s";
}

}  // namespace

InitAction from_spec(std::string_view uses, const Params& with) {
  if (uses == "init.wait_http") {
    const std::string* url = text_param(with, "url");
    if (url == nullptr) throw InitActionError::invalid_params("init.wait_http", "missing 'url' parameter");
    // A missing or non-whole timeout keeps the default of 30 s.
    WaitHttp action{*url, std::nullopt, timeout_param(with, std::chrono::seconds(30))};
    // A status beyond 16 bits can never match, so it is taken as absent rather than truncated.
    if (const std::optional<std::uint64_t> status = whole_param(with, "expect_status"); status && *status <= 65535) {
      action.expect_status = static_cast<std::uint16_t>(*status);
    }
    return action;
  }
  if (uses == "init.wait_tcp") {
    const std::string* host = text_param(with, "host");
    if (host == nullptr) throw InitActionError::invalid_params("init.wait_tcp", "missing 'host' parameter");
    const std::optional<std::uint64_t> port = whole_param(with, "port");
    // Port 0 passes; only a missing, non-whole or above-65535 value fails.
    if (!port || *port > 65535) {
      throw InitActionError::invalid_params("init.wait_tcp", "missing or invalid 'port' parameter");
    }
    return WaitTcp{*host, static_cast<std::uint16_t>(*port), timeout_param(with, std::chrono::seconds(30))};
  }
  if (uses == "init.run") {
    const std::string* command = text_param(with, "command");
    if (command == nullptr) throw InitActionError::invalid_params("init.run", "missing 'command' parameter");
    return Run{*command, timeout_param(with, std::chrono::seconds(300))};
  }
  throw InitActionError::unknown_action(std::string(uses));
}

asio::awaitable<void> wait_tcp(WaitTcp action) {
  const auto start = Clock::now();
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  // A bracketed IPv6 literal is accepted as well as a bare one.
  std::string host = action.host;
  // "[::1]" becomes "::1"; "[]" is left as it is, since its size must exceed 2.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string service = std::to_string(action.port);
  // The resolver would read the name only up to the NUL and look up another host.
  if (host.find('\0') != std::string::npos) {
    throw InitActionError::tcp_failed(action.host, action.port, "the host name holds a NUL byte");
  }
  for (;;) {
    boost::system::error_code ec;
    const asio::ip::tcp::resolver::results_type endpoints =
        co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !endpoints.empty()) {
      asio::ip::tcp::socket socket(executor);
      // async_connect tries each resolved endpoint in turn; on success the socket closes as it
      // leaves scope, because the connection was only a probe.
      co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_return;
    }
    // The time-out is checked only after an attempt. With a timeout of 30 and an interval of 2,
    // the last attempt may start just before 30 s, and a slow lookup or connect can run past it.
    if (Clock::now() - start >= action.timeout) {
      throw InitActionError::tcp_failed(action.host, action.port, timeout_reason(action.timeout));
    }
    co_await core::sleep_for(action.interval);
  }
}

asio::awaitable<void> wait_http(WaitHttp action, asio::thread_pool::executor_type pool) {
  const auto start = Clock::now();
  // Held in an optional because the constructor may throw CoreError, which has to become
  // HttpFailed.
  std::optional<core::HttpClient> client;
  try {
    core::HttpClientOptions options;
    // The 5 s limit bounds each request, not the whole wait.
    options.timeout = std::chrono::seconds(5);
    client.emplace(pool, options);
  } catch (const core::CoreError& e) {
    throw InitActionError::http_failed(action.url, std::string("failed to create client: ") + e.what());
  }
  for (;;) {
    bool matched = false;
    try {
      const core::HttpResponse response = co_await client->get(action.url);
      // With expect_status 204, a 200 response does not match and the loop goes on.
      matched = action.expect_status ? response.status == *action.expect_status
                                     : response.status >= 200 && response.status <= 299;
    } catch (const core::CoreError&) {
      // retried like a wrong status until the time-out
    }
    if (matched) co_return;
    if (Clock::now() - start >= action.timeout) {
      throw InitActionError::http_failed(action.url, timeout_reason(action.timeout));
    }
    co_await core::sleep_for(action.interval);
  }
}

asio::awaitable<void> run_command(Run action) {
  core::ProcessOptions options;
  options.timeout = action.timeout;
  // The command goes through sh -c, so shell syntax in it is interpreted.
  std::vector<std::string> argv{"sh", "-c", action.command};
  core::ProcessResult result;
  try {
    result = co_await core::run_process(std::move(argv), options);
  } catch (const std::system_error& e) {
    // A failure to start or run the process becomes CommandFailed with code -1 and the error's
    // text as stderr.
    throw InitActionError::command_failed(action.command, -1, "", e.what());
  }
  // timed_out is checked first, so a shell ended at the time-out reports Timeout rather than a
  // signal.
  if (result.timed_out) throw InitActionError::timeout(action.timeout);
  // A signalled process counts as failed even when exit_code is 0.
  if (result.exit_code == 0 && !result.signal) co_return;
  // The captured output is turned into valid UTF-8 here, with bad bytes replaced by U+FFFD.
  throw InitActionError::command_failed(action.command, result.signal ? -1 : result.exit_code,
                                        core::lossy_utf8(result.stdout_text), core::lossy_utf8(result.stderr_text));
}

asio::awaitable<void> execute(InitAction action, asio::thread_pool::executor_type pool) {
  if (auto* tcp = std::get_if<WaitTcp>(&action)) {
    co_await wait_tcp(std::move(*tcp));
  } else if (auto* http = std::get_if<WaitHttp>(&action)) {
    co_await wait_http(std::move(*http), pool);
  } else {
    co_await run_command(std::get<Run>(std::move(action)));
  }
}

}  // namespace orvane::init_actions
