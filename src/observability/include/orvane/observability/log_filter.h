#pragma once
// Which events and spans are written, from a comma-separated list of directives:
//   level                      every target at that level and above ("trace" ... "error", "off")
//   target / target=level      that target and the targets below it ("agent" covers
//                              "agent::service", not "agentx"); a bare target means every level
//   target[span{f=v,g}]=level  events inside a span of that name (and target) whose fields match:
//                              f equal to v, g present; the name, the fields and the target are
//                              each optional, but a directive needs a name or a field
// Level names are case-insensitive; empty pieces between commas are skipped. The most specific
// plain directive (longest target) decides; a matching span directive can only enable more.
// Immutable once built, so shared freely between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/observability/log.h"

namespace orvane::observability {

class LogFilter {
 public:
  // None when any one directive is invalid: a half-understood filter is not used at all.
  static std::optional<LogFilter> parse(std::string_view text);
  // The single directive made of the level's name.
  static LogFilter for_level(LogLevel level);
  // The value of the filter variable when it is set (non-null), valid UTF-8 and parses; otherwise
  // the fallback level, without a message. A set but empty value enables nothing.
  static LogFilter from_env_value(const char* value, LogLevel fallback);

  // Without span context: true also when a span directive might enable the event in some span.
  bool enabled(LogLevel level, std::string_view target) const;
  // An event (or span) whose innermost enclosing span is `scope` (null: none).
  bool enabled_in(LogLevel level, std::string_view target, const SpanData* scope) const;
  // A new span; it is enabled also when a span directive names it, so that it can enable
  // what happens inside it.
  bool span_enabled(LogLevel level, std::string_view target, std::string_view name, Fields fields,
                    const SpanData* parent) const;

  // The most detailed level anything can enable; none when the filter enables nothing.
  std::optional<LogLevel> max_level() const;

 private:
  // Levels 0 to 4 as LogLevel, 5 for "off".
  struct Directive {
    std::string target;
    std::optional<std::string> span;
    std::vector<std::pair<std::string, std::optional<std::string>>> fields;
    std::uint8_t threshold = 0;

    bool matches_span(std::string_view span_name, std::string_view span_target,
                      const std::vector<std::pair<std::string, FieldValue>>& span_fields) const;
  };

  bool statics_enabled(LogLevel level, std::string_view target) const;
  bool scope_enabled(LogLevel level, const SpanData* scope) const;

  std::vector<Directive> statics_;
  std::vector<Directive> span_directives_;
};

}  // namespace orvane::observability
