/*
 * Looks the variable up with getenv and copies the value into a string only after is_utf8 accepts
 * it.
 */
#include "environment.h"

#include <cstdlib>

#include "orvane/core/utf8.h"

namespace orvane::cli {

std::optional<std::string> utf8_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !orvane::core::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace orvane::cli
