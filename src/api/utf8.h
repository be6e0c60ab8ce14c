#pragma once
// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string_view>

namespace orvane::api {

// Length of the well-formed sequence that starts `text` (which is not empty), or 0.
std::size_t utf8_sequence_length(std::string_view text);
bool is_utf8(std::string_view text);

}  // namespace orvane::api
