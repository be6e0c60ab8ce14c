#include "message_forms.h"

#include "scalar_forms.h"

#include <charconv>
#include <cmath>

namespace orvane::spec {

std::string decimal_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The longest fixed form of a double (the smallest subnormal) takes under 330 characters.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string quoted(std::string_view text) {
  constexpr std::string_view kKind = "string ";
  return string_text(text).substr(kKind.size());
}

}  // namespace orvane::spec
