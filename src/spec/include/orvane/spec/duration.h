#pragma once
// Durations of a specification: human-readable text of number-and-unit parts ("30s", "1h 30m",
// "2 days", "1.5h"), read exactly or refused, and written back in one canonical form.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::spec {

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999999999
  auto operator<=>(const Duration&) const = default;
};

// The duration the text gives, or nullopt with the reason in problem (the text users see after
// "invalid duration: ", such as "time unit needed, for example 30sec or 30ms").
std::optional<Duration> duration_from_text(std::string_view text, std::string& problem);

// "0s", "1h 30m", "2days 12h", "1s 500ms": no fractions, no weeks; reads back as the same value.
std::string duration_to_text(Duration duration);

// The form logs show: seconds with a decimal fraction ("30s", "1.5s"), below one second in
// "ms", "µs" or "ns" ("500ms").
std::string duration_debug_text(Duration duration);
// The same for a time span of the program; a negative one shows as "0ns".
std::string duration_debug_text(std::chrono::nanoseconds duration);

}  // namespace orvane::spec
