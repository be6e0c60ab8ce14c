#pragma once
// UTF-8 well-formedness: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string_view>

namespace orvane::core {

bool is_utf8(std::string_view text);

}  // namespace orvane::core
