#include "orvane/observability/tracing.h"

#include "orvane/observability/log.h"

namespace orvane::observability {

void init_tracing(const TracingConfig& config) {
  if (!config.enabled) {
    info("observability::tracing_otel", "OpenTelemetry tracing disabled");
    return;
  }
  if (!config.otlp_endpoint) {
    throw ObservabilityError(ObservabilityError::Kind::TracingInit, "OTLP endpoint required when tracing is enabled");
  }
  throw ObservabilityError(ObservabilityError::Kind::TracingInit,
                           "OTLP export is not available in this build (endpoint " + *config.otlp_endpoint + ")");
}

}  // namespace orvane::observability
