#pragma once
// The one error of the node agent and of every Runtime operation. what() is the display text
// of its kind ("Container 'web-rep-1' not found: container not found"); debug_text() the
// structured form (`NotFound { container: "web-rep-1", reason: "container not found" }`).
// Durations show in their short form ("30s", "1.5s", "100ms", "0ns").

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane::agent {

class AgentError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    NotFound,           // container, reason
    PullFailed,         // image, reason
    CreateFailed,       // id, reason
    StartFailed,        // id, reason
    UnexpectedExit,     // id, code
    HealthCheckFailed,  // id, reason
    InitActionFailed,   // id, reason
    Timeout,            // timeout
    DependencyTimeout,  // service, dependency, condition, timeout
    InvalidSpec,        // text
    Network,            // text
    Configuration,      // text
    Internal,           // text
  };

  static AgentError not_found(std::string container, std::string reason);
  static AgentError pull_failed(std::string image, std::string reason);
  static AgentError create_failed(std::string id, std::string reason);
  static AgentError start_failed(std::string id, std::string reason);
  static AgentError unexpected_exit(std::string id, std::int32_t code);
  static AgentError health_check_failed(std::string id, std::string reason);
  static AgentError init_action_failed(std::string id, std::string reason);
  static AgentError timeout(std::chrono::nanoseconds timeout);
  static AgentError dependency_timeout(std::string service, std::string dependency, std::string condition,
                                       std::chrono::nanoseconds timeout);
  static AgentError invalid_spec(std::string text);
  static AgentError network(std::string text);
  static AgentError configuration(std::string text);
  static AgentError internal(std::string text);

  Kind kind() const noexcept { return kind_; }
  std::string debug_text() const;

 private:
  AgentError(Kind kind, std::string first, std::string second, std::string third, std::int32_t code,
             std::chrono::nanoseconds timeout);

  Kind kind_;
  std::string first_;  // the first text field of the kind
  std::string second_;
  std::string third_;
  std::int32_t code_ = 0;
  std::chrono::nanoseconds timeout_{0};
};

}  // namespace orvane::agent
