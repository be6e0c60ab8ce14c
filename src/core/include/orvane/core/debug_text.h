#pragma once
// Texts in the structured debug form that error and record dumps share. Thread-safe.

#include <string>
#include <string_view>

namespace orvane::core {

// The text in double quotes, with backslashes, quotes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace orvane::core
