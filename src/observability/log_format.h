#pragma once
// The three text forms of one event. Pure functions of the record: the subscriber gathers the
// record and writes the text.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orvane/observability/log.h"

namespace orvane::observability {

struct EventRecord {
  std::chrono::system_clock::time_point time;
  LogLevel level = LogLevel::Info;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  const SpanData* scope = nullptr;  // innermost enclosing span
  std::string_view file;
  std::uint32_t line = 0;
};

struct FormatOptions {
  bool include_target = true;
  bool include_location = true;
  bool ansi = false;
};

// One line each, ending in '\n'. Json never has colour codes, whatever options.ansi says.
std::string format_json(const EventRecord& record, const FormatOptions& options);
std::string format_compact(const EventRecord& record, const FormatOptions& options);
// Several lines, then an empty one.
std::string format_pretty(const EventRecord& record, const FormatOptions& options);

// RFC 3339 in UTC with microseconds: "2024-05-01T12:00:00.123456Z".
std::string rfc3339(std::chrono::system_clock::time_point time);

// "1.50ms": how the close event shows busy and idle time.
std::string duration_text(std::chrono::nanoseconds duration);

// A compiler-given source path relative to the source tree, when it lies inside it.
std::string_view source_path(std::string_view file);

}  // namespace orvane::observability
