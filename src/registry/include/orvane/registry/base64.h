#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/"), strict: padding to a multiple of four
// with "=", and the unused bits of the last character zero, so every text has one decoding.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::registry {

std::string base64_encode(std::string_view bytes);
// None for any text that is not canonical Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orvane::registry
