/*
 * Tests LogFilter, which parses a comma-separated list of directives and decides whether a level
 * is enabled for a target. A bare level sets the default. A target with a level applies to that
 * target and its ::-separated descendants, and the longest matching target wins whatever its
 * position. A repeated target takes its last level. Parsing is all or nothing. from_env_value
 * falls back to a given level when the value is absent or refused, and max_level reports the most
 * detailed level any directive allows.
 */
#include "orvane/observability/log_filter.h"

#include <gtest/gtest.h>

namespace orvane::observability {
namespace {

// Some edge cases in the table below: level names are case-insensitive. A bare target with no
// level enables every level for it. agent does not match agentx, because matching stops only at ::
// boundaries. Blank directives and spaces around parts are skipped. An empty filter, or one with
// no directives, enables nothing.
TEST(LogFilter, DecidesByTheMostSpecificDirective) {
  const struct {
    std::string_view filter;
    LogLevel level;
    std::string_view target;
    bool enabled;
  } cases[] = {
      {"info", LogLevel::Info, "agent::service", true},
      {"info", LogLevel::Error, "agent::service", true},
      {"info", LogLevel::Debug, "agent::service", false},
      {"INFO", LogLevel::Info, "api", true},
      {"warn,agent=debug", LogLevel::Debug, "agent::service", true},
      {"warn,agent=debug", LogLevel::Trace, "agent", false},
      {"warn,agent=debug", LogLevel::Info, "api::auth", false},
      {"warn,agent=debug", LogLevel::Warn, "api::auth", true},
      {"agent", LogLevel::Trace, "agent::init", true},
      {"agent", LogLevel::Error, "api", false},
      {"agent=info", LogLevel::Info, "agentx", false},
      {"agent=debug,agent::service=error", LogLevel::Warn, "agent::service", false},
      {"agent=debug,agent::service=error", LogLevel::Debug, "agent::init", true},
      {"agent::service=error,agent=debug", LogLevel::Warn, "agent::service::scale", false},
      {"debug,agent=off", LogLevel::Error, "agent", false},
      {"debug,agent=off", LogLevel::Debug, "api", true},
      {"agent=debug,agent=warn", LogLevel::Info, "agent", false},
      {" info , ,agent = trace,", LogLevel::Trace, "agent", true},
      {"", LogLevel::Error, "agent", false},
      {",,", LogLevel::Error, "agent", false},
      {"off", LogLevel::Error, "agent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.filter << "\" " << to_string(c.level) << ' ' << c.target);
    const auto filter = LogFilter::parse(c.filter);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
    // Passing no span context to enabled_in must give the same answer as enabled.
    EXPECT_EQ(filter->enabled_in(c.level, c.target, nullptr), c.enabled);
  }
}

TEST(LogFilter, RefusesTheWholeValueForOneBadDirective) {
  // Each text contains at least one malformed directive: an unknown level, an empty target or
  // level, a space inside a target, a second '=', unbalanced or empty brackets or braces, or a
  // stray character. The whole parse must fail rather than skip that directive.
  for (std::string_view text : {"agent=loud", "=info", "agent=", "a b=info", "info,bogus=", "agent=info=debug", "[",
                                "]", "agent[scale", "[]", "agent[scale]=verbose", "agent[scale]x", "agent{f}=info",
                                "[{f=}]", "[{=v}]", "[scale{f}", "ag$nt=info"}) {
    EXPECT_FALSE(LogFilter::parse(text).has_value()) << text;
  }
}

TEST(LogFilter, AcceptsSpanDirectives) {
  // Span directives may stand alone, follow a target, filter on a field with or without a value,
  // and list several fields. In the last case, the comma inside the braces must not split the
  // directive list.
  for (std::string_view text : {"[scale]", "agent[scale]=debug", "[scale{service=web}]=trace", "[{replica}]=debug",
                                "warn,agent[scale{service=web,replica=2}]=debug"}) {
    EXPECT_TRUE(LogFilter::parse(text).has_value()) << text;
  }
}

// An unset value uses the fallback level. An empty value is usable and disables everything. A
// value with a bad directive, or the last value here, falls back as well: with the Debug fallback,
// Debug passes and Trace does not.
TEST(LogFilter, EnvironmentValueReplacesTheLevelOnlyWhenUsable) {
  const struct {
    const char* value;
    LogLevel fallback;
    LogLevel level;
    bool enabled;
  } cases[] = {
      {nullptr, LogLevel::Debug, LogLevel::Debug, true},
      {nullptr, LogLevel::Debug, LogLevel::Trace, false},
      {"error", LogLevel::Trace, LogLevel::Warn, false},
      {"error", LogLevel::Trace, LogLevel::Error, true},
      {"", LogLevel::Trace, LogLevel::Error, false},
      {"error,agent=loud", LogLevel::Debug, LogLevel::Debug, true},
      {"error,agent=loud", LogLevel::Debug, LogLevel::Trace, false},
      {"\xff" "error", LogLevel::Info, LogLevel::Info, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.value ? c.value : "(unset)") << " / " << to_string(c.fallback) << " / "
                                    << to_string(c.level));
    EXPECT_EQ(LogFilter::from_env_value(c.value, c.fallback).enabled(c.level, "agent"), c.enabled);
  }
}

TEST(LogFilter, MaxLevelIsTheMostDetailedEnabledAnywhere) {
  // The warn default does not cap the result, since agent=debug is more detailed. A span directive
  // at trace counts as well. An empty filter or an all-off filter enables nothing, so the result
  // is nullopt.
  EXPECT_EQ(LogFilter::parse("warn,agent=debug")->max_level(), LogLevel::Debug);
  EXPECT_EQ(LogFilter::parse("error,[scale]=trace")->max_level(), LogLevel::Trace);
  EXPECT_EQ(LogFilter::for_level(LogLevel::Warn).max_level(), LogLevel::Warn);
  EXPECT_EQ(LogFilter::parse("")->max_level(), std::nullopt);
  EXPECT_EQ(LogFilter::parse("off,agent=off")->max_level(), std::nullopt);
}

}  // namespace
}  // namespace orvane::observability
