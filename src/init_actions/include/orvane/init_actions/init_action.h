#pragma once
// The init actions a service's init steps name: "init.wait_tcp", "init.wait_http" and
// "init.run". from_spec turns a step's `uses` and `with` into an action; execute runs it on the
// host (not in the container) and reports only through InitActionError. Actions keep no state
// and may run side by side; an executor may be abandoned at any suspension point.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "orvane/spec/param_value.h"

namespace orvane::init_actions {

struct WaitTcp {
  std::string host;
  std::uint16_t port = 0;
  std::chrono::seconds timeout{30};
  std::chrono::seconds interval{2};
};

struct WaitHttp {
  std::string url;
  std::optional<std::uint16_t> expect_status;  // absent: any 2xx
  std::chrono::seconds timeout{30};
  std::chrono::seconds interval{2};
};

struct Run {
  std::string command;  // run as sh -c command
  std::chrono::seconds timeout{300};
};

using InitAction = std::variant<WaitTcp, WaitHttp, Run>;

using Params = std::unordered_map<std::string, spec::ParamValue>;

// Throws InitActionError UnknownAction or InvalidParams; no side effects.
InitAction from_spec(std::string_view uses, const Params& with);

// Waits until a TCP connection to host:port opens, retrying every interval; TcpFailed with
// "timeout after {timeout}" once a failed attempt ends past the time-out.
boost::asio::awaitable<void> wait_tcp(WaitTcp action);
// GETs the URL (5 s per request) until the status matches; HttpFailed on time-out as above.
boost::asio::awaitable<void> wait_http(WaitHttp action, boost::asio::thread_pool::executor_type pool);
// CommandFailed on a non-zero exit (code -1 for a signal), Timeout when the time-out passes
// first. Past the time-out, or when abandoned, the shell's whole process group is ended
// (SIGTERM, then SIGKILL) and reaped before the call returns.
boost::asio::awaitable<void> run_command(Run action);

// Runs whichever action it is.
boost::asio::awaitable<void> execute(InitAction action, boost::asio::thread_pool::executor_type pool);

}  // namespace orvane::init_actions
