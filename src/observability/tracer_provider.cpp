/*
 * Provides the random ids, forwards ended spans to the batch processor, and assembles the whole
 * export pipeline from the configuration and the environment.
 */
#include "tracer_provider.h"

#include <random>

namespace orvane::observability {
namespace {

std::uint64_t random_word() {
  // Each thread has its own generator, seeded once from random_device, so drawing an id needs no
  // lock.
  thread_local std::mt19937_64 generator(std::random_device{}());
  std::uint64_t word = 0;
  while (word == 0) word = generator();
  return word;
}

template <std::size_t N>
void fill(std::array<std::uint8_t, N>& id) {
  for (std::size_t at = 0; at < N; at += 8) {
    const std::uint64_t word = random_word();
    // Bytes are taken lowest first. A 16-byte trace id uses two words and an 8-byte span id uses
    // one.
    for (std::size_t i = 0; i < 8 && at + i < N; ++i) id[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
}

}  // namespace

TracerProvider::TracerProvider(Sampler sampler, std::unique_ptr<BatchProcessor> processor)
    : sampler_(sampler), processor_(std::move(processor)) {}

TraceId TracerProvider::new_trace_id() {
  TraceId id;
  fill(id);
  return id;
}

SpanId TracerProvider::new_span_id() {
  SpanId id;
  fill(id);
  return id;
}

void TracerProvider::on_end(SpanRecord span) { processor_->push(std::move(span)); }

std::optional<std::string> TracerProvider::shutdown(std::chrono::milliseconds limit) {
  return processor_->shutdown(limit);
}

std::shared_ptr<TracerProvider> make_tracer_provider(const TracingConfig& config, const Environment& environment) {
  // The exporter settings are parsed first, so a bad endpoint or variable throws before any
  // processor or thread is built.
  const ExporterSettings exporter = exporter_settings(*config.otlp_endpoint, environment);
  // The configured values go in as defaults, and batch_settings applies the environment to them.
  const BatchSettings batch = batch_settings(
      BatchSettings{
          .max_queue_size = config.max_queue_size,
          .scheduled_delay = std::chrono::milliseconds(config.scheduled_delay_ms),
          .max_export_batch_size = config.max_export_batch_size,
      },
      environment);
  return std::make_shared<TracerProvider>(
      Sampler(config.sampling_ratio),
      std::make_unique<BatchProcessor>(batch, std::make_unique<OtlpExporter>(exporter, config.service_name)));
}

}  // namespace orvane::observability
