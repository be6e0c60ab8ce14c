/*
 * Error texts are built from the system category's message followed by the errno number.
 */
#include "orvane/core/os_error.h"

namespace orvane::core {

std::string os_error_text(int errnum) {
  return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& code) {
  // Generic codes hold errno values too, so they go through the same numbered form.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}

}  // namespace orvane::core
