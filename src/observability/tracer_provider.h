#pragma once
// The trace pipeline as spans see it: the sampler, the ids, and the processor that ended spans
// go to. Thread-safe; once installed it is never destroyed, so spans keep a plain pointer.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "batch_processor.h"
#include "orvane/observability/observability.h"
#include "otlp_exporter.h"
#include "sampler.h"
#include "span_record.h"

namespace orvane::observability {

class TracerProvider {
 public:
  TracerProvider(Sampler sampler, std::unique_ptr<BatchProcessor> processor);

  // False when the sampler samples nothing: then spans need not be recorded for export at all.
  bool records_spans() const noexcept { return !sampler_.samples_none(); }
  bool samples(const TraceId& trace_id) const noexcept { return sampler_.samples(trace_id); }
  // Random, never all zero.
  static TraceId new_trace_id();
  static SpanId new_span_id();

  // Queues an ended, sampled span; dropped when the queue is full. Never waits for an export.
  void on_end(SpanRecord span);
  // See BatchProcessor::shutdown.
  std::optional<std::string> shutdown(std::chrono::milliseconds limit);

 private:
  Sampler sampler_;
  std::unique_ptr<BatchProcessor> processor_;
};

// The whole pipeline for an enabled configuration (endpoint present), without installing or
// logging anything. Throws ObservabilityError(TracingInit).
std::shared_ptr<TracerProvider> make_tracer_provider(const TracingConfig& config, const Environment& environment);

}  // namespace orvane::observability
