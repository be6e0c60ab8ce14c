#pragma once
// What a span holds behind the shared handle of log.h. Fields and timing are guarded by the
// mutex because copies of one span travel between threads with the coroutines carrying them.
// A span exists when the log filter enables it ("logged") or when trace export records it;
// a span that only export records is invisible to logging: no close event, never in a chain.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include "orvane/observability/source_location.h"
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/observability/log.h"
#include "span_record.h"

namespace orvane::observability {

class Subscriber;
class TracerProvider;

// How trace export sees a span; no provider when export did not record it.
struct SpanExport {
  TracerProvider* provider = nullptr;  // installed providers live as long as the process
  TraceId trace_id{};
  SpanId span_id{};
  bool sampled = false;
  std::int64_t start_unix_ns = 0;
};

struct SpanData {
  SpanData(std::shared_ptr<Subscriber> owner, std::shared_ptr<SpanData> enclosing, LogLevel span_level,
           std::string_view span_target, std::string_view span_name, Fields span_fields,
           SourceLocation where, bool is_logged, SpanExport export_context);
  SpanData(const SpanData&) = delete;
  SpanData& operator=(const SpanData&) = delete;
  // Closes the span if close() has not.
  ~SpanData();

  // Times come from the subscriber's monotonic clock.
  void enter();
  void exit();
  void record(std::string_view field_name, FieldValue value);
  // Writes the close event and hands the span to export, once; later calls do nothing.
  void close();
  OwnedFields fields_copy() const;

  const std::shared_ptr<Subscriber> subscriber;
  const std::shared_ptr<SpanData> parent;
  const LogLevel level;
  const std::string target;
  const std::string name;
  const std::string_view file;  // source_location names live for the whole program
  const std::uint32_t line;
  const bool logged;
  const SpanExport exported;

 private:
  // last_reference: nothing can read the fields any more, so export may take them.
  void close(bool last_reference);

  mutable std::mutex mutex_;
  OwnedFields fields_;
  std::chrono::steady_clock::time_point last_change_;
  std::chrono::nanoseconds busy_{0};
  std::chrono::nanoseconds idle_{0};
  unsigned entered_ = 0;
  bool closed_ = false;
};

// The innermost span of the chain from `span` outwards that logging sees.
inline const SpanData* logged_scope(const SpanData* span) {
  while (span != nullptr && !span->logged) span = span->parent.get();
  return span;
}

// The text a span directive compares a field with: strings as they are, numbers in decimal.
std::string field_text(const FieldValue& value);

}  // namespace orvane::observability
