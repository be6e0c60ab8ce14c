#pragma once
// Text helpers of the log formats: JSON string escaping and UTF-8 checks.

#include <string>
#include <string_view>

namespace orvane::observability {

bool valid_utf8(std::string_view text);

// Appends text as a quoted JSON string; invalid UTF-8 bytes become U+FFFD so that every line
// stays valid JSON whatever a field holds.
void append_json_string(std::string& out, std::string_view text);

}  // namespace orvane::observability
