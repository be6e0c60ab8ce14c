#pragma once
// The log subscriber: a filter, a console format and sink, and optionally the queue of the log
// file. Any number can be built (tests capture output into a string); exactly one per process
// is installed, and the free functions of log.h write through that one.
// Thread-safe: events from any thread; each event reaches the sink in one call, under a lock.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include "orvane/observability/source_location.h"
#include <string_view>
#include <vector>

#include "orvane/observability/file_writer.h"
#include "orvane/observability/log.h"
#include "orvane/observability/log_filter.h"
#include "orvane/observability/observability.h"

namespace orvane::observability {

class LineQueue;
class TracerProvider;
struct EventRecord;

// Receives one whole event text (one or more lines, each ending in '\n').
using ConsoleSink = std::function<void(std::string_view text)>;

// Writes to standard error with one write(2) per event under a process-wide lock; a failed
// write loses that event without a report.
ConsoleSink stderr_sink();

struct SubscriberOptions {
  LogFormat format = LogFormat::Json;
  bool include_target = true;
  bool include_location = true;
  // ANSI colour codes in Pretty and Compact; Json and file lines never have them.
  bool ansi = false;
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] {
    return std::chrono::system_clock::now();
  };
  // Measures the busy and idle times of spans.
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock = [] {
    return std::chrono::steady_clock::now();
  };
};

class Subscriber : public std::enable_shared_from_this<Subscriber> {
 public:
  // file_lines: when given, every event also goes there as a Json line (same include options);
  // a full or closed queue drops the line.
  Subscriber(LogFilter filter, SubscriberOptions options, ConsoleSink console,
             std::shared_ptr<LineQueue> file_lines = nullptr);

  const LogFilter& filter() const noexcept { return filter_; }
  bool enabled(LogLevel level, std::string_view target) const { return filter_.enabled(level, target); }

  void event(LogLevel level, std::string_view target, std::string_view message, Fields fields = {},
             const Span* span = nullptr, SourceLocation where = SourceLocation::current());
  // The subscriber must be owned by a shared_ptr: the span keeps it alive to write its close event.
  Span span(LogLevel level, std::string_view target, std::string_view name, Fields fields = {},
            const Span* parent = nullptr, SourceLocation where = SourceLocation::current());

  // Spans made from now on are also recorded for this provider's export (replacing an earlier
  // one; spans already made keep theirs). The subscriber keeps every provider it was given.
  void set_tracer_provider(std::shared_ptr<TracerProvider> provider);

  // Called once per span, by the span itself.
  void close_span(const SpanData& span, std::chrono::nanoseconds busy, std::chrono::nanoseconds idle);
  std::chrono::steady_clock::time_point monotonic_now() const { return options_.monotonic_clock(); }

 private:
  void write(const EventRecord& record);

  LogFilter filter_;
  SubscriberOptions options_;
  ConsoleSink console_;
  std::shared_ptr<LineQueue> file_lines_;
  std::mutex console_mutex_;
  std::atomic<TracerProvider*> tracer_provider_{nullptr};
  std::mutex providers_mutex_;
  std::vector<std::shared_ptr<TracerProvider>> providers_;  // kept for the spans that point to them
};

// Makes the subscriber the process-wide one, for good. Throws ObservabilityError(LoggingInit,
// "failed to set global default subscriber") when one is installed already.
void install_subscriber(std::shared_ptr<Subscriber> subscriber);

// Records the installed subscriber's spans for this provider's export from now on, whatever
// their level; does nothing when no subscriber is installed.
void install_tracer_provider(std::shared_ptr<TracerProvider> provider);

// Builds the subscriber from the config and the environment (the filter from "ORVANE_LOG",
// colour unless "NO_COLOR" is non-empty), console output on standard error, and installs it.
// Returns the log-file writer when config.file is given; its release stops file output.
// Throws ObservabilityError(LoggingInit); on failure nothing is installed and no thread runs.
std::unique_ptr<FileWriter> init_logging(const LoggingConfig& config);

}  // namespace orvane::observability
