/*
 * Formats a finite double using the shortest round-trip digits that std::to_chars gives in
 * scientific form, then places the decimal point by exponent. Exponents from -5 to 15 give a plain
 * decimal; any other gives a mantissa and exponent.
 */
#include "float_format.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orvane::spec {

std::string format_float(double value) {
  assert(std::isfinite(value));
  // Shortest round-trip digits from the scientific form "d.ddde-x", then laid out by magnitude.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  assert(ec == std::errc());
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::string text;
  if (scientific.front() == '-') {
    text = "-";
    scientific.remove_prefix(1);
  }
  std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // atoi reads the exponent's sign, so "+05" and "-07" both parse.
  int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  if (value == 0) exponent = 0;
  if (exponent < -5 || exponent >= 16) {
    text += digits.front();
    if (digits.size() > 1) text += "." + digits.substr(1);
    return text + "e" + std::to_string(exponent);
  }
  int point = exponent + 1;  // digits before the decimal point
  auto count = static_cast<int>(digits.size());
  // 1.5e-3 has digits "15" and point -2, giving "0.0015".
  if (point <= 0) return text + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  // 2e3 has digits "2" and point 4, giving "2000.0".
  if (point >= count) return text + digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  // 1.25e1 has digits "125" and point 2, giving "12.5".
  return text + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

}  // namespace orvane::spec
