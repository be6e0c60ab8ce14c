#include "command_error.h"

namespace orvane::cli {
namespace {
std::string message(CommandError::Kind kind, const std::string& detail) {
  switch (kind) {
    case CommandError::Kind::Failed: return detail;
    case CommandError::Kind::Unavailable: return "The '" + detail + "' command is not available in this build";
  }
  return detail;
}
}  // namespace

CommandError::CommandError(Kind kind, const std::string& detail)
    : std::runtime_error(message(kind, detail)), kind_(kind) {}

}  // namespace orvane::cli
