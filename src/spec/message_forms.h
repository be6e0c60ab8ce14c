#pragma once
// How values are written inside messages and debug forms.

#include <string>
#include <string_view>

namespace orvane::spec {

// Plain decimal without an exponent, in the shortest form that reads back as the same number
// ("2", "0.5", "-0", "NaN", "inf", "-inf").
std::string decimal_text(double value);

// Double-quoted, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace orvane::spec
