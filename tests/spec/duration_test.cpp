/*
 * Checks reading durations from text into whole seconds plus nanoseconds, writing them back in a
 * canonical form and a debug form, and how optional durations in a service spec read plain
 * numbers. Every accepted text must also read back from its written form to the same value. The
 * service cases go through read_service and service_error, which locate errors by field path, line
 * and column.
 */
#include "orvane/spec/duration.h"

#include <gtest/gtest.h>

#include "spec_text.h"

namespace orvane::spec {
namespace {

using testing::service_error;
using testing::read_service;

// Tail appended to every unknown-unit message after the quoted unit.
constexpr std::string_view kUnknownUnitTail =
    ", supported units: ns, us/\xc2\xb5s, ms, sec, min, hours, days, weeks, months, years (and few variations)";
// Message for any value that overflows or needs precision finer than a nanosecond.
constexpr std::string_view kTooLarge =
    "number is too large or cannot be represented without a lack of precision (values below 1ns are not supported)";

TEST(DurationFromText, ReadsPartsExactlyAndWritesTheCanonicalForm) {
  // Parts may be run together or spaced, come in any order or repeat, and are summed; M is months
  // while m is minutes. The canonical form uses a month of 2630016 seconds and a year of 31557600,
  // so 365days, 31536000 seconds, writes as 11 months (28930176) plus 30 days, 3h, 50m and 24s.
  const struct {
    std::string_view text;
    Duration value;
    std::string_view written;
  } cases[] = {
      {"30s", {30, 0}, "30s"},
      {"90m", {5400, 0}, "1h 30m"},
      {"1h30m", {5400, 0}, "1h 30m"},
      {"1h 30m", {5400, 0}, "1h 30m"},
      {"1 h 30 m", {5400, 0}, "1h 30m"},
      {"30m 1h", {5400, 0}, "1h 30m"},
      {"0", {0, 0}, "0s"},
      {"0s", {0, 0}, "0s"},
      {"1.5h", {5400, 0}, "1h 30m"},
      {"0.25h", {900, 0}, "15m"},
      {"0.5s", {0, 500'000'000}, "500ms"},
      {"2.5d", {216000, 0}, "2days 12h"},
      {"5M", {5 * 2630016, 0}, "5months"},
      {"5m", {300, 0}, "5m"},
      {"1 week", {604800, 0}, "7days"},
      {"1w", {604800, 0}, "7days"},
      {"1y", {31557600, 0}, "1year"},
      {"365days", {365 * 86400, 0}, "11months 30days 3h 50m 24s"},
      {"1day 1h", {90000, 0}, "1day 1h"},
      {" 5s ", {5, 0}, "5s"},
      {"1 0s", {10, 0}, "10s"},
      {"1.5s", {1, 500'000'000}, "1s 500ms"},
      {"1s 1us 1ns", {1, 1001}, "1s 1us 1ns"},
      {"2 days", {172800, 0}, "2days"},
      {"3\xc2\xb5s", {0, 3000}, "3us"},
      {"1h 1h", {7200, 0}, "2h"},
      {"18446744073709551615s 999999999ns", {18446744073709551615u, 999999999}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    std::optional<Duration> d = duration_from_text(c.text, problem);
    ASSERT_TRUE(d) << problem;
    EXPECT_EQ(*d, c.value);
    // An empty expected text skips only the comparison with the written form, not the round trip
    // below.
    if (!c.written.empty()) {
      EXPECT_EQ(duration_to_text(*d), c.written);
    }
    std::string again;
    // Reading the written form must give back the same value, so neither direction may round.
    EXPECT_EQ(duration_from_text(duration_to_text(*d), again), d) << again;
  }
}

TEST(DurationFromText, RefusesWithItsMessages) {
  // Positions in messages count from the start of the text, so in 5s x the x sits at 3. A bare
  // number asks for a unit and shows its value in the example, so 00 suggests 0sec, and a fraction
  // on nanoseconds or a sum past the largest seconds count is refused as too large.
  const struct {
    std::string_view text;
    std::string message;
  } cases[] = {
      {"", "value was empty"},
      {"  ", "value was empty"},
      {"30", "time unit needed, for example 30sec or 30ms"},
      {"00", "time unit needed, for example 0sec or 0ms"},
      {"5m 30", "time unit needed, for example 30sec or 30ms"},
      {"-5s", "expected number at 0"},
      {"5s x", "expected number at 3"},
      {"5s, 3m", "invalid character at 2"},
      {"1.h", "invalid character at 1"},
      {"1.5.3s", "invalid character at 3"},
      {"5H", "unknown time unit \"H\"" + std::string(kUnknownUnitTail)},
      {"10 sekunden", "unknown time unit \"sekunden\"" + std::string(kUnknownUnitTail)},
      {"3\xce\xbcs", "invalid character at 1"},  // Greek mu is not the micro sign
      {"1.5ns", std::string(kTooLarge)},
      {"1.0ns", std::string(kTooLarge)},
      {"0.001h", std::string(kTooLarge)},
      {"1.00000000000000000001s", std::string(kTooLarge)},
      {"18446744073709551616s", std::string(kTooLarge)},
      {"584942417355y", std::string(kTooLarge)},
      {"18446744073709551615s 999999999ns 1ns", std::string(kTooLarge)},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_FALSE(duration_from_text(c.text, problem)) << c.text;
    EXPECT_EQ(problem, c.message) << c.text;
  }
}

TEST(DurationDebugText, ShowsSecondsWithFractionOrSmallerUnits) {
  // Whole seconds print plain, a fraction of a second prints as a decimal, and values under a
  // second switch to the largest smaller unit that fits.
  EXPECT_EQ(duration_debug_text({30, 0}), "30s");
  EXPECT_EQ(duration_debug_text({1, 500'000'000}), "1.5s");
  EXPECT_EQ(duration_debug_text({0, 500'000'000}), "500ms");
  EXPECT_EQ(duration_debug_text({0, 1500}), "1.5\xc2\xb5s");
  EXPECT_EQ(duration_debug_text({0, 7}), "7ns");
}

// The same plain number reads differently in a record read directly and in a tagged record.
TEST(OptionalDuration, PlainNumbersByWhereTheKeyStands) {
  // A timeout of 0 reads as a zero duration, but 30 without a unit is refused, and the error
  // points at the timeout itself.
  EXPECT_EQ(read_service("health: {timeout: 0, check: {type: tcp, port: 1}}").health.timeout, Duration{});
  EXPECT_EQ(service_error("health: {timeout: 30, check: {type: tcp, port: 1}}"),
            "services.web.health.timeout: invalid duration: time unit needed, for example 30sec or 30ms at line 6 "
            "column 23");
  EXPECT_EQ(service_error("health: {timeout: true, check: {type: tcp, port: 1}}"),
            "services.web.health.timeout: invalid duration: expected number at 0 at line 6 column 23");
  // Inside the scale record chosen by its mode, a number or boolean cooldown is refused as a wrong
  // type, and the error is located at the service rather than at the field.
  EXPECT_EQ(service_error("scale: {mode: adaptive, min: 1, max: 2, cooldown: 0}"),
            "services.web: invalid type: integer `0`, expected a string at line 5 column 5");
  EXPECT_EQ(service_error("scale: {mode: adaptive, min: 1, max: 2, cooldown: true}"),
            "services.web: invalid type: boolean `true`, expected a string at line 5 column 5");
  EXPECT_EQ(service_error("health: {timeout: '', check: {type: tcp, port: 1}}"),
            "services.web.health.timeout: invalid duration: value was empty at line 6 column 23");
  EXPECT_EQ(service_error("health: {timeout: [5s], check: {type: tcp, port: 1}}"),
            "services.web.health.timeout: invalid type: sequence, expected a string at line 6 column 23");
  // A null or empty value leaves the optional duration unset.
  ServiceSpec absent = read_service("health:\n  timeout: ~\n  interval:\n  check: {type: tcp, port: 1}");
  EXPECT_FALSE(absent.health.timeout);
  EXPECT_FALSE(absent.health.interval);
  EXPECT_EQ(read_service("scale: {mode: adaptive, min: 1, max: 2, cooldown: 45s}").scale,
            (ScaleSpec{ScaleSpec::Adaptive{1, 2, Duration{45, 0}, {}}}));
}

}  // namespace
}  // namespace orvane::spec
