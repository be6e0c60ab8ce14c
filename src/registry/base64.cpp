/*
 * Base64 for the registry: encoding passes through to the core codec, and decoding needs padded
 * input and reports invalid text as nullopt rather than throwing.
 */
#include "orvane/registry/base64.h"

#include <stdexcept>

#include "orvane/core/base64.h"

namespace orvane::registry {

std::string base64_encode(std::string_view bytes) { return core::base64_encode(bytes); }

std::optional<std::string> base64_decode(std::string_view text) {
  try {
    return core::base64_decode_padded(text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace orvane::registry
