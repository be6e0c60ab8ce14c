/*
 * Reads duration text made of number-and-unit parts into seconds plus nanoseconds, and writes
 * durations back as text. Each part is summed in 128-bit nanoseconds, so totals up to the largest
 * representable Duration are checked without wrapping. Any fraction that does not land exactly on
 * the allowed granularity is refused rather than rounded. Units are matched by exact,
 * case-sensitive name against a fixed table. White space is any Unicode white space, read from
 * UTF-8 bytes. duration_to_text splits a value into calendar and clock parts, while
 * duration_debug_text gives one decimal number in the largest fitting unit.
 */
#include "orvane/spec/duration.h"

#include <algorithm>
#include <array>
#include <limits>

namespace orvane::spec {
namespace {

using u128 = unsigned __int128;

constexpr u128 kNanosPerSecond = 1'000'000'000;
// The largest total Duration can hold: the maximum 64-bit second count plus 999999999 ns.
constexpr u128 kMaxNanos = static_cast<u128>(std::numeric_limits<std::uint64_t>::max()) * kNanosPerSecond + 999'999'999;
constexpr std::string_view kTooLarge =
    "number is too large or cannot be represented without a lack of precision (values below 1ns are not supported)";

struct Unit {
  std::string_view name;
  u128 nanos;
};

constexpr u128 kSecond = kNanosPerSecond;
// Case matters: "M" is months and "m" is minutes. A year is 365.25 days (31557600 s) and a month
// is 30.44 days (2630016 s).
constexpr std::array<Unit, 40> kUnits{{
    {"ns", 1}, {"nsec", 1}, {"nanos", 1},
    {"us", 1000}, {"\xc2\xb5s", 1000}, {"usec", 1000},
    {"ms", 1'000'000}, {"msec", 1'000'000}, {"millis", 1'000'000},
    {"s", kSecond}, {"sec", kSecond}, {"secs", kSecond}, {"second", kSecond}, {"seconds", kSecond},
    {"m", 60 * kSecond}, {"min", 60 * kSecond}, {"mins", 60 * kSecond}, {"minute", 60 * kSecond},
    {"minutes", 60 * kSecond},
    {"h", 3600 * kSecond}, {"hr", 3600 * kSecond}, {"hrs", 3600 * kSecond}, {"hour", 3600 * kSecond},
    {"hours", 3600 * kSecond},
    {"d", 86400 * kSecond}, {"day", 86400 * kSecond}, {"days", 86400 * kSecond},
    {"w", 604800 * kSecond}, {"wk", 604800 * kSecond}, {"wks", 604800 * kSecond}, {"week", 604800 * kSecond},
    {"weeks", 604800 * kSecond},
    {"M", 2630016 * kSecond}, {"month", 2630016 * kSecond}, {"months", 2630016 * kSecond},
    {"y", 31557600 * kSecond}, {"yr", 31557600 * kSecond}, {"yrs", 31557600 * kSecond},
    {"year", 31557600 * kSecond}, {"years", 31557600 * kSecond},
}};

// Byte length of the Unicode white space that starts at pos, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  // Reading past the end yields 0, which matches no case below, so a multi-byte sequence cut off
  // by the end of the text fails to match without separate bounds checks.
  auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  unsigned b0 = byte(pos);
  // ASCII tab through carriage return, and space.
  if ((b0 >= 0x09 && b0 <= 0x0d) || b0 == 0x20) return 1;
  unsigned b1 = byte(pos + 1);
  if (b0 == 0xc2 && (b1 == 0x85 || b1 == 0xa0)) return 2;
  unsigned b2 = byte(pos + 2);
  if (b0 == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;
  if (b0 == 0xe2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) return 3;
  if (b0 == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;
  if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_micro_at(std::string_view text, std::size_t pos) { return text.substr(pos, 2) == "\xc2\xb5"; }

std::string u64_text(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::optional<Duration> duration_from_text(std::string_view text, std::string& problem) {
  // Only the exact text "0" may omit a unit; "0 " or "00" still reach the unit check and are
  // refused.
  if (text == "0") return Duration{};
  auto refuse = [&](std::string message) -> std::optional<Duration> {
    problem = std::move(message);
    return std::nullopt;
  };
  auto skip_white = [&](std::size_t& pos) {
    while (std::size_t n = white_space_at(text, pos)) pos += n;
  };
  u128 total = 0;
  bool any_part = false;
  std::size_t pos = 0;
  while (true) {
    // Taken before leading white space, so an error position points at the start of the part's
    // white space.
    std::size_t part_start = pos;
    skip_white(pos);
    // Trailing white space ends the loop cleanly; text that is empty or all white space is
    // refused.
    if (pos == text.size()) {
      if (!any_part) return refuse("value was empty");
      break;
    }
    if (!is_digit(text[pos])) return refuse("expected number at " + std::to_string(part_start));
    // Whole part: digits, white space between them skipped.
    std::uint64_t whole = 0;
    // White space between digits is skipped, so "1 000ms" reads as 1000 ms.
    while (pos < text.size()) {
      if (is_digit(text[pos])) {
        auto d = static_cast<std::uint64_t>(text[pos] - '0');
        // This is the overflow test for whole * 10 + d, rearranged so that it cannot overflow
        // itself.
        if (whole > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return refuse(std::string(kTooLarge));
        whole = whole * 10 + d;
        ++pos;
      } else if (std::size_t n = white_space_at(text, pos)) {
        pos += n;
      } else {
        break;
      }
    }
    u128 fraction = 0;
    u128 fraction_scale = 1;
    int fraction_digits = 0;
    bool has_fraction = false;
    if (pos < text.size() && text[pos] == '.') {
      std::size_t point = pos++;
      has_fraction = true;
      while (pos < text.size()) {
        if (is_digit(text[pos])) {
          // At most 19 digits keeps fraction_scale at or below 10^19, so fraction times any unit,
          // and scale times granularity, stay well inside 128 bits.
          if (++fraction_digits > 19) return refuse(std::string(kTooLarge));
          fraction = fraction * 10 + static_cast<unsigned>(text[pos] - '0');
          fraction_scale *= 10;
          ++pos;
        } else if (std::size_t n = white_space_at(text, pos)) {
          pos += n;
        } else {
          break;
        }
      }
      // A point with no digits after it is refused at the point, so "1.s" reports position 1.
      if (fraction_digits == 0) return refuse("invalid character at " + std::to_string(point));
    }
    // A number must be followed by a unit letter or the micro sign; "5-s" is refused at position
    // 1.
    if (pos < text.size() && !is_letter(text[pos]) && !is_micro_at(text, pos)) {
      return refuse("invalid character at " + std::to_string(pos));
    }
    // Unit: letters and the micro sign, up to white space (consumed), a digit or the end.
    std::size_t unit_start = pos;
    while (pos < text.size() && (is_letter(text[pos]) || is_micro_at(text, pos))) pos += is_micro_at(text, pos) ? 2 : 1;
    std::string_view unit_text = text.substr(unit_start, pos - unit_start);
    // After a unit come white space (consumed), a digit starting the next part, or the end, so
    // "1h30m" needs no space.
    if (pos < text.size() && !is_digit(text[pos])) {
      std::size_t n = white_space_at(text, pos);
      if (n == 0) return refuse("invalid character at " + std::to_string(pos));
      pos += n;
    }
    if (unit_text.empty()) {
      // For the text "30" this gives "time unit needed, for example 30sec or 30ms".
      return refuse("time unit needed, for example " + u64_text(whole) + "sec or " + u64_text(whole) + "ms");
    }
    const Unit* unit = nullptr;
    // Linear scan of 40 names; they are distinct, so at most one entry matches.
    for (const Unit& u : kUnits) {
      if (u.name == unit_text) unit = &u;
    }
    if (unit == nullptr) {
      return refuse("unknown time unit \"" + std::string(unit_text) +
                    "\", supported units: ns, us/\xc2\xb5s, ms, sec, min, hours, days, weeks, months, years "
                    "(and few variations)");
    }
    // The product of a 64-bit whole and the year in nanoseconds is below 2^119, so it fits.
    u128 value = static_cast<u128>(whole) * unit->nanos;
    if (has_fraction) {
      // Exact only: whole nanoseconds up to minutes, whole seconds from hours on, none for ns.
      u128 granularity = unit->nanos >= 3600 * kSecond ? kSecond : 1;
      u128 scaled = fraction * unit->nanos;
      // Nanosecond units refuse every fraction, even "1.0ns".
      if (unit->nanos == 1 || scaled % (fraction_scale * granularity) != 0) return refuse(std::string(kTooLarge));
      value += scaled / fraction_scale;
    }
    total += value;
    // Checked after each part, so the running total stays at most kMaxNanos before each addition
    // and cannot wrap.
    if (value > kMaxNanos || total > kMaxNanos) return refuse(std::string(kTooLarge));
    any_part = true;
  }
  return Duration{static_cast<std::uint64_t>(total / kNanosPerSecond),
                  static_cast<std::uint32_t>(total % kNanosPerSecond)};
}

std::string duration_to_text(Duration duration) {
  // Every put skips a zero amount, so zero needs this explicit form or the text would be empty.
  if (duration.seconds == 0 && duration.nanoseconds == 0) return "0s";
  std::string text;
  auto put = [&](std::uint64_t amount, std::string_view unit, bool plural) {
    if (amount == 0) return;
    if (!text.empty()) text += ' ';
    text += std::to_string(amount);
    text += unit;
    // Only year, month and day take an "s": 90061 s becomes "1day 1h 1m 1s".
    if (plural && amount > 1) text += 's';
  };
  std::uint64_t s = duration.seconds;
  // Uses the same year and month lengths as the unit table, so the text reads back to the same
  // value.
  put(s / 31557600, "year", true);
  s %= 31557600;
  put(s / 2630016, "month", true);
  s %= 2630016;
  put(s / 86400, "day", true);
  s %= 86400;
  put(s / 3600, "h", false);
  put(s % 3600 / 60, "m", false);
  put(s % 60, "s", false);
  std::uint32_t n = duration.nanoseconds;
  put(n / 1'000'000, "ms", false);
  // The micro part is written as ASCII "us", which the unit table also accepts.
  put(n / 1000 % 1000, "us", false);
  put(n % 1000, "ns", false);
  return text;
}

std::string duration_debug_text(Duration duration) {
  auto decimal = [](std::uint64_t whole, std::uint32_t part, int digits, std::string_view unit) {
    std::string text = std::to_string(whole);
    if (part != 0) {
      std::string fraction = std::to_string(part);
      // Pads to the unit's digit width, then drops trailing zeros: 1 s and 5000000 ns gives
      // "005000000", then "005", then "1.005s". The part is nonzero, so the trimming stops at a
      // nonzero digit.
      fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
      while (fraction.back() == '0') fraction.pop_back();
      text += '.' + fraction;
    }
    text += unit;
    return text;
  };
  std::uint32_t n = duration.nanoseconds;
  // Any nonzero second count uses the seconds form, whatever the nanoseconds are.
  if (duration.seconds > 0) return decimal(duration.seconds, n, 9, "s");
  if (n >= 1'000'000) return decimal(n / 1'000'000, n % 1'000'000, 6, "ms");
  if (n >= 1000) return decimal(n / 1000, n % 1000, 3, "\xc2\xb5s");
  return std::to_string(n) + "ns";
}

std::string duration_debug_text(std::chrono::nanoseconds duration) {
  // A negative span is clamped to 0, so it shows as "0ns".
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()));
  return duration_debug_text(Duration{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)});
}

}  // namespace orvane::spec
