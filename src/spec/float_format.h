#pragma once
// The one written form of a floating-point number, shared by the JSON and YAML writers and by the
// JSON reader's messages: the shortest decimal that reads back to the same value.

#include <string>

namespace orvane::spec {

// Finite values only. A whole number keeps ".0" (2.0, 0.0); a magnitude from 1e-5 up to below
// 1e16 has no exponent (0.5, 0.00001); any other has one, without a plus sign (1e16, 1.5e-7).
std::string format_float(double value);

}  // namespace orvane::spec
