#pragma once
// The ASCII text helpers the builder's readers share: what counts as white space, trimming, case.
// Stateless.

#include <string>
#include <string_view>

namespace orvane::builder {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_left(std::string_view s);
std::string_view trim_right(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_left(trim_right(s)); }

std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace orvane::builder
