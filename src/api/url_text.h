#pragma once
// Percent-decoding of path segments and form-encoded query strings.

#include <string>
#include <string_view>

namespace orvane::api {

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is. With plus_as_space
// (form encoding), "+" becomes a blank.
std::string percent_decode(std::string_view text, bool plus_as_space);

}  // namespace orvane::api
