/*
 * Starts logging, metrics and tracing in that order, and returns a move-only guard that owns the
 * log file writer and the tracer provider. When the guard is destroyed or assigned over, it
 * flushes the writer and shuts tracing down. Every error from these steps is an ObservabilityError
 * whose message starts with a prefix chosen by its kind.
 */
#include "orvane/observability/observability.h"

#include <utility>

#include "orvane/observability/file_writer.h"
#include "orvane/observability/metrics.h"
#include "orvane/observability/subscriber.h"
#include "orvane/observability/tracing.h"

namespace orvane::observability {
namespace {

std::string_view prefix(ObservabilityError::Kind kind) {
  switch (kind) {
    case ObservabilityError::Kind::LoggingInit: return "Failed to initialize logging: ";
    case ObservabilityError::Kind::TracingInit: return "Failed to initialize tracing: ";
    case ObservabilityError::Kind::MetricsInit: return "Failed to initialize metrics: ";
    case ObservabilityError::Kind::Config: return "Configuration error: ";
    case ObservabilityError::Kind::Io: return "IO error: ";
  }
  // Only for a value outside the listed kinds; the detail is then shown bare.
  return "";
}

}  // namespace

ObservabilityError::ObservabilityError(Kind kind, const std::string& detail)
    : std::runtime_error(std::string(prefix(kind)) + detail), kind_(kind) {}

ObservabilityGuard::ObservabilityGuard() = default;
ObservabilityGuard::ObservabilityGuard(std::unique_ptr<FileWriter> file_writer,
                                       std::shared_ptr<TracerProvider> tracer_provider)
    : file_writer_(std::move(file_writer)), tracer_provider_(std::move(tracer_provider)) {}
ObservabilityGuard::ObservabilityGuard(ObservabilityGuard&&) noexcept = default;

// Releases this guard's own writer and provider before taking the other's. The self-check stops a
// guard from releasing what it is about to keep.
ObservabilityGuard& ObservabilityGuard::operator=(ObservabilityGuard&& other) noexcept {
  if (this != &other) {
    release();
    file_writer_ = std::move(other.file_writer_);
    tracer_provider_ = std::move(other.tracer_provider_);
  }
  return *this;
}

ObservabilityGuard::~ObservabilityGuard() { release(); }

// Both members are left null afterwards, so a moved-from guard or a second release has no writer
// to flush.
void ObservabilityGuard::release() {
  if (file_writer_) file_writer_->release();
  file_writer_.reset();
  shutdown_tracing(std::exchange(tracer_provider_, nullptr));
}

ObservabilityGuard init_observability(const ObservabilityConfig& config) {
  // Should a later step throw, the writer's destructor flushes and stops it.
  std::unique_ptr<FileWriter> file_writer = init_logging(config.logging);
  // The metrics object is held by init_metrics itself, so the guard keeps nothing for it.
  init_metrics(config.metrics);
  std::shared_ptr<TracerProvider> tracer_provider = init_tracing(config.tracing);
  // Logged last, once logging is in place and the other steps have not thrown.
  info("observability", "Observability initialized");
  return ObservabilityGuard(std::move(file_writer), std::move(tracer_provider));
}

}  // namespace orvane::observability
