#pragma once
// One ended span as the export pipeline carries it: owned values only, so it can cross to the
// processor thread and outlive the span it came from.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/observability/log.h"

namespace orvane::observability {

using TraceId = std::array<std::uint8_t, 16>;
using SpanId = std::array<std::uint8_t, 8>;
using OwnedFields = std::vector<std::pair<std::string, FieldValue>>;

struct SpanRecord {
  TraceId trace_id{};
  SpanId span_id{};
  SpanId parent_span_id{};  // all zero for a root span
  std::string name;
  std::string target;
  std::string_view file;  // source_location names live for the whole program
  std::uint32_t line = 0;
  std::int64_t start_unix_ns = 0;
  std::int64_t end_unix_ns = 0;
  std::chrono::nanoseconds busy{0};
  std::chrono::nanoseconds idle{0};
  OwnedFields fields;
};

}  // namespace orvane::observability
