#pragma once
// The error of the init actions. what() is the message callers show ("TCP connection to
// db:5432 failed: timeout after 30s"); debug_text() adds every field, the captured output of a
// failed command included.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane::init_actions {

class InitActionError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { TcpFailed, HttpFailed, CommandFailed, Timeout, UnknownAction, InvalidParams };

  static InitActionError tcp_failed(std::string host, std::uint16_t port, std::string reason);
  static InitActionError http_failed(std::string url, std::string reason);
  static InitActionError command_failed(std::string command, std::int32_t code, std::string stdout_text,
                                        std::string stderr_text);
  static InitActionError timeout(std::chrono::nanoseconds timeout);
  static InitActionError unknown_action(std::string name);
  static InitActionError invalid_params(std::string action, std::string reason);

  Kind kind() const noexcept { return kind_; }
  std::int32_t code() const noexcept { return code_; }
  const std::string& stdout_text() const noexcept { return stdout_; }
  const std::string& stderr_text() const noexcept { return stderr_; }
  std::string debug_text() const;

 private:
  InitActionError(Kind kind, std::string message);

  Kind kind_;
  std::string first_;   // host, url, command, action or name
  std::string second_;  // reason
  std::uint16_t port_ = 0;
  std::int32_t code_ = 0;
  std::string stdout_;
  std::string stderr_;
  std::chrono::nanoseconds timeout_{0};
};

}  // namespace orvane::init_actions
