#pragma once
// The forms a plain scalar's text can take (null words, boolean words, integers, numbers) and the
// texts that describe values in reading errors. Shared by every reader of the component.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::spec {

bool is_null_word(std::string_view text);  // "~", "null", "Null", "NULL" (not the empty text)
std::optional<bool> boolean_word(std::string_view text);

// An integer form with an optional sign. nullopt for other texts and for magnitudes beyond
// 128 bits, which count as no integer.
struct IntegerForm {
  bool negative = false;
  unsigned __int128 magnitude = 0;
};
std::optional<IntegerForm> integer_form(std::string_view text);
bool fits_u64(const IntegerForm& value);
bool fits_negative_i64(const IntegerForm& value);  // a negative value from -2^63 to -1

// A number form (integers included, infinities and not-a-number too); a run of two or more
// digits that begins with 0 is text, not a number. nullopt when not finite where written finite.
std::optional<double> number_form(std::string_view text);

// "integer `{n}`", with " as u128" / " as i128" beyond the 64-bit ranges.
std::string integer_text(const IntegerForm& value);
std::string integer_text(std::uint64_t value);
std::string integer_text(std::int64_t value);
// "floating point `{x}`": shortest exact decimal without exponent, ".0" added without a point.
std::string float_text(double value);
// string "{text}" with quotes, backslashes and control characters escaped.
std::string string_text(std::string_view text);

}  // namespace orvane::spec
