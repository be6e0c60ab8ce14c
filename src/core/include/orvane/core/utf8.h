#pragma once
// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::core {

bool is_utf8(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace orvane::core
