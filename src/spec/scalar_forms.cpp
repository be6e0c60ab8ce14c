/*
 * Recognises the text forms a plain scalar can take and builds the value descriptions used in
 * error messages. integer_form separates the sign from a 128-bit magnitude, so callers choose a
 * width with fits_u64 or fits_negative_i64, and integer_text uses the same two checks to add " as
 * u128" or " as i128". number_form checks the whole grammar by hand before it hands the digits to
 * std::from_chars. string_text escapes control characters and passes every other byte through
 * unchanged.
 */
#include "scalar_forms.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orvane::spec {
namespace {

// Returns -1 for a character that is not a hex digit or whose value is not below base. For
// example, '9' gives 9 and is rejected in base 8, and 'f' gives 15 and is rejected in base 10.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Builds the digits by prepending each remainder, because std::to_string has no 128-bit overload.
// For 305 the string grows "5", "05", "305". Zero is returned early since the loop would leave the
// string empty.
std::string u128_decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

}  // namespace

bool is_null_word(std::string_view text) {
  return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> boolean_word(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

std::optional<IntegerForm> integer_form(std::string_view text) {
  IntegerForm result;
  // The sign is removed before the prefix test, so "-0x10" reads as negative 16.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    result.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // The size > 2 test asks for at least one digit after the prefix. A bare "0x" therefore falls to
  // the next branch and is rejected as a leading zero.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;  // 080 is text
  }
  // This catches a lone sign such as "-", and the empty text.
  if (text.empty()) return std::nullopt;
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  for (char c : text) {
    int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    // The test is magnitude * base + d <= kMax rearranged so nothing overflows. Any value that
    // needs more than 128 bits yields nullopt.
    if (result.magnitude > (kMax - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) return std::nullopt;
    result.magnitude = result.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  // "-0" becomes a non-negative zero, so it passes fits_u64.
  if (result.magnitude == 0) result.negative = false;
  // A negative magnitude of up to 2^127 is allowed, which reaches down to -2^127.
  if (result.negative && result.magnitude > (static_cast<unsigned __int128>(1) << 127)) return std::nullopt;
  return result;
}

bool fits_u64(const IntegerForm& value) {
  return !value.negative && value.magnitude <= std::numeric_limits<std::uint64_t>::max();
}

bool fits_negative_i64(const IntegerForm& value) {
  return value.negative && value.magnitude <= (static_cast<unsigned __int128>(1) << 63);
}

std::optional<double> number_form(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // NaN is compared against text, not body, so a signed spelling such as "-.nan" goes on to the
  // digit scan and is rejected there.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  bool point = i < body.size() && body[i] == '.';
  if (point) {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  // There must be a digit on at least one side of the point, so ".", "+" and "e5" are rejected.
  if (int_digits + frac_digits == 0) return std::nullopt;
  // This applies only to a bare digit run, so "0755" is rejected while "0755.5" is read.
  if (!point && int_digits > 1 && body[0] == '0' && i == body.size()) return std::nullopt;  // 0755 is text
  // An exponent needs a digit, so "1e" and "1e+" are rejected.
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  std::string digits(body);
  if (digits.back() == '.') digits.pop_back();  // "1." reads as 1
  // ".5" becomes "0.5" before parsing, and the sign stripped earlier is applied again at the
  // return.
  if (digits.front() == '.') digits.insert(digits.begin(), '0');
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An out-of-range text such as "1e400" makes from_chars report an error, so it yields nullopt
  // rather than infinity.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

std::string integer_text(const IntegerForm& value) {
  std::string text = "integer `";
  if (value.negative) text += '-';
  text += u128_decimal(value.magnitude);
  text += '`';
  if (!value.negative && !fits_u64(value)) text += " as u128";
  if (value.negative && !fits_negative_i64(value)) text += " as i128";
  return text;
}

std::string integer_text(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string integer_text(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string float_text(double value) {
  if (std::isnan(value)) return "floating point `NaN`";
  if (std::isinf(value)) return value < 0 ? "floating point `-inf`" : "floating point `inf`";
  // With std::chars_format::fixed and no precision, to_chars writes the shortest round-trip digits
  // with no exponent. The 400 bytes leave room for about 309 integer digits, or for a subnormal
  // that needs some 325 decimal places.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string number(buffer, end);
  // A whole number such as 1e20 prints as "100000000000000000000" and gets ".0" appended.
  if (number.find('.') == std::string::npos) number += ".0";
  return "floating point `" + number + "`";
}

std::string string_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      code = static_cast<unsigned char>(text[++i]);  // U+0080 to U+009F
    } else {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u{";
    if (code >= 0x10) out += kHex[code >> 4];
    out += kHex[code & 0xf];
    out += '}';
  }
  out += '"';
  return out;
}

}  // namespace orvane::spec
