/*
 * Builds CommandError's message from its kind and detail, and raises it with the exception being
 * handled, or an operating system error, nested inside as its cause.
 */
#include "command_error.h"

#include <exception>
#include <system_error>

namespace orvane::cli {
namespace {
std::string message(CommandError::Kind kind, const std::string& detail) {
  switch (kind) {
    case CommandError::Kind::Failed: return detail;
  }
  return detail;
}
}  // namespace

CommandError::CommandError(Kind kind, const std::string& detail)
    : std::runtime_error(message(kind, detail)), kind_(kind) {}

void fail_with_context(const std::string& context) {
  std::throw_with_nested(CommandError(CommandError::Kind::Failed, context));
}

void fail_with_os_error(int error_number, const std::string& context) {
  try {
    // Thrown and caught here only so that fail_with_context has a current exception to nest.
    throw std::system_error(error_number, std::system_category());
  } catch (...) {
    fail_with_context(context);
  }
}

}  // namespace orvane::cli
