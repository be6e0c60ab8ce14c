#pragma once
// Base64 (RFC 4648) as bearer tokens and registry credentials use it. Decoders are strict: a wrong symbol, length,
// padding or non-zero trailing bits fail with std::invalid_argument naming the problem.

#include <string>
#include <string_view>

namespace orvane::core {

std::string base64url_encode(std::string_view bytes);  // URL-safe alphabet, no padding
std::string base64_encode(std::string_view bytes);     // standard alphabet, padded
std::string base64url_decode(std::string_view text);   // URL-safe, padding refused
std::string base64url_decode_padded(std::string_view text);  // URL-safe, padding required
std::string base64_decode_padded(std::string_view text);     // standard alphabet, padding required

}  // namespace orvane::core
