#pragma once
// The error of the command handlers. A handler that fails wraps the failure below it with
// std::throw_with_nested, so the process entry can print the whole chain of causes.

#include <stdexcept>
#include <string>

namespace orvane::cli {

class CommandError : public std::runtime_error {
 public:
  enum class Kind {
    Failed,       // a handler's context: "Failed to ..."
  };
  CommandError(Kind kind, const std::string& detail);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Inside a catch block: throws CommandError Failed with `context`, the exception being handled
// nested inside it.
[[noreturn]] void fail_with_context(const std::string& context);
// The same with the operating system's error `error_number` as the cause.
[[noreturn]] void fail_with_os_error(int error_number, const std::string& context);

}  // namespace orvane::cli
