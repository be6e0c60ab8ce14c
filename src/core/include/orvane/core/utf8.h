#pragma once
// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::core {

bool is_utf8(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text without the characters of Unicode's White_Space property at either end (ASCII's,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_white_space(std::string_view text);

}  // namespace orvane::core
