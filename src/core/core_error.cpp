/*
 * Builds each CoreError's message from a fixed text for its kind, then ": " and the caller's
 * detail, and keeps the kind and optional response status for callers.
 */
#include "orvane/core/core_error.h"

#include <string>

namespace orvane::core {
namespace {

std::string_view fixed_text(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::HttpSetup:
      return "failed to set up the HTTP client";
    case CoreError::Kind::HttpTimeout:
      return "HTTP request timed out";
    case CoreError::Kind::HttpTransport:
      return "HTTP request failed";
    case CoreError::Kind::HttpConnect:
      return "HTTP connection failed";
  }
  // Reached only for a value outside the listed kinds, such as one cast from an integer.
  return "core error";
}

}  // namespace

CoreError::CoreError(Kind kind, std::string_view detail, std::optional<long> response_status)
    : std::runtime_error(std::string(fixed_text(kind)) + ": " + std::string(detail)),
      kind_(kind),
      response_status_(response_status) {}

}  // namespace orvane::core
