#pragma once
// What a span holds behind the shared handle of log.h. Fields and timing are guarded by the
// mutex because copies of one span travel between threads with the coroutines carrying them.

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

namespace orvane::observability {

class Subscriber;

using OwnedFields = std::vector<std::pair<std::string, FieldValue>>;

struct SpanData {
  SpanData(std::shared_ptr<Subscriber> owner, std::shared_ptr<SpanData> enclosing, LogLevel span_level,
           std::string_view span_target, std::string_view span_name, Fields span_fields,
           SourceLocation where);
  SpanData(const SpanData&) = delete;
  SpanData& operator=(const SpanData&) = delete;
  // Closes the span if close() has not.
  ~SpanData();

  // Times come from the subscriber's monotonic clock.
  void enter();
  void exit();
  void record(std::string_view field_name, FieldValue value);
  // Writes the close event once; later calls do nothing.
  void close();
  OwnedFields fields_copy() const;

  const std::shared_ptr<Subscriber> subscriber;
  const std::shared_ptr<SpanData> parent;
  const LogLevel level;
  const std::string target;
  const std::string name;
  const std::string_view file;  // source_location names live for the whole program
  const std::uint32_t line;

 private:
  mutable std::mutex mutex_;
  OwnedFields fields_;
  std::chrono::steady_clock::time_point last_change_;
  std::chrono::nanoseconds busy_{0};
  std::chrono::nanoseconds idle_{0};
  unsigned entered_ = 0;
  bool closed_ = false;
};

// The text a span directive compares a field with: strings as they are, numbers in decimal.
std::string field_text(const FieldValue& value);

}  // namespace orvane::observability
