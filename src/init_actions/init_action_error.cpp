/*
 * Each factory builds the what() message from its arguments and then stores them in shared fields,
 * which debug_text reads back per kind. first_ and second_ mean something different for each kind,
 * so debug_text must label them to match the factory that filled them.
 */
#include "orvane/init_actions/init_action_error.h"

#include <utility>

#include "orvane/core/debug_text.h"
#include "orvane/spec/duration.h"

namespace orvane::init_actions {

// Fields that a factory does not set stay empty or zero.
InitActionError::InitActionError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}

InitActionError InitActionError::tcp_failed(std::string host, std::uint16_t port, std::string reason) {
  InitActionError e(Kind::TcpFailed, "TCP connection to " + host + ":" + std::to_string(port) + " failed: " + reason);
  e.first_ = std::move(host);
  e.port_ = port;
  e.second_ = std::move(reason);
  return e;
}

InitActionError InitActionError::http_failed(std::string url, std::string reason) {
  InitActionError e(Kind::HttpFailed, "HTTP request to " + url + " failed: " + reason);
  e.first_ = std::move(url);
  e.second_ = std::move(reason);
  return e;
}

InitActionError InitActionError::command_failed(std::string command, std::int32_t code, std::string stdout_text,
                                                std::string stderr_text) {
  // The message names only the exit code; stdout and stderr reach only debug_text and the
  // accessors.
  InitActionError e(Kind::CommandFailed, "Command '" + command + "' failed with exit code " + std::to_string(code));
  e.first_ = std::move(command);
  e.code_ = code;
  e.stdout_ = std::move(stdout_text);
  e.stderr_ = std::move(stderr_text);
  return e;
}

InitActionError InitActionError::timeout(std::chrono::nanoseconds timeout) {
  // The seconds from run_command convert to nanoseconds without loss, given the 2^33 s clamp on
  // parsed time-outs.
  InitActionError e(Kind::Timeout, "Timeout exceeded: " + spec::duration_debug_text(timeout));
  e.timeout_ = timeout;
  return e;
}

InitActionError InitActionError::unknown_action(std::string name) {
  InitActionError e(Kind::UnknownAction, "Unknown init action: " + name);
  e.first_ = std::move(name);
  return e;
}

InitActionError InitActionError::invalid_params(std::string action, std::string reason) {
  InitActionError e(Kind::InvalidParams, "Invalid parameters for action '" + action + "': " + reason);
  e.first_ = std::move(action);
  e.second_ = std::move(reason);
  return e;
}

std::string InitActionError::debug_text() const {
  using core::quoted;
  // Every kind returns from its own case; what() is the fallback for a value outside the
  // enumerators.
  switch (kind_) {
    case Kind::TcpFailed:
      // Text fields are passed through quoted, while numbers are printed bare.
      return "TcpFailed { host: " + quoted(first_) + ", port: " + std::to_string(port_) + ", reason: " + quoted(second_) +
             " }";
    case Kind::HttpFailed: return "HttpFailed { url: " + quoted(first_) + ", reason: " + quoted(second_) + " }";
    case Kind::CommandFailed:
      return "CommandFailed { command: " + quoted(first_) + ", code: " + std::to_string(code_) +
             ", stdout: " + quoted(stdout_) + ", stderr: " + quoted(stderr_) + " }";
    case Kind::Timeout: return "Timeout { timeout: " + spec::duration_debug_text(timeout_) + " }";
    case Kind::UnknownAction: return "UnknownAction(" + quoted(first_) + ")";
    case Kind::InvalidParams: return "InvalidParams { action: " + quoted(first_) + ", reason: " + quoted(second_) + " }";
  }
  return what();
}

}  // namespace orvane::init_actions
