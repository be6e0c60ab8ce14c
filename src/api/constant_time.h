#pragma once
// Comparison of secrets (signatures, the token route's credential pair) that takes the same
// time wherever the texts differ, and whatever their lengths.

#include <string_view>

namespace orvane::api {

bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace orvane::api
