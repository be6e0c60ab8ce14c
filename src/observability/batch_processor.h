#pragma once
// The batch span processor: ended spans wait in a bounded queue and one thread of its own
// exports them, a batch at a time. Thread-safe: push() from any thread takes no lock and never
// waits; shutdown() from one thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "otlp_exporter.h"
#include "span_record.h"

namespace orvane::observability {

struct BatchSettings {
  std::size_t max_queue_size = 2048;
  std::chrono::milliseconds scheduled_delay{5000};
  std::size_t max_export_batch_size = 512;
};

// The queue's slots are allocated up front, hence its limit of 100,000 spans.
// `base` changed by OTEL_BSP_MAX_QUEUE_SIZE, OTEL_BSP_SCHEDULE_DELAY (milliseconds) and
// OTEL_BSP_MAX_EXPORT_BATCH_SIZE; a batch never exceeds the queue. Throws
// ObservabilityError(TracingInit) for a value that is not a positive whole number.
BatchSettings batch_settings(BatchSettings base, const Environment& environment);

class BatchProcessor {
 public:
  // Starts the thread.
  BatchProcessor(BatchSettings settings, std::unique_ptr<OtlpExporter> exporter);
  // Shuts down when shutdown() has not been called.
  ~BatchProcessor();
  BatchProcessor(const BatchProcessor&) = delete;
  BatchProcessor& operator=(const BatchProcessor&) = delete;

  // False when the span was dropped: the queue is full or the processor shut down.
  bool push(SpanRecord span);

  // Exports what is still queued, stops the thread and releases the exporter, within `limit`.
  // The error text, if any: "Shutdown already invoked", "Operation timed out after " and the
  // limit, or "Operation failed: " and the reason of the last failed export.
  std::optional<std::string> shutdown(std::chrono::milliseconds limit);

 private:
  struct State;
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;  // shared with the thread, which may outlive a late shutdown
  std::thread thread_;
};

}  // namespace orvane::observability
