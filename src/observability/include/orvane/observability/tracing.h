#pragma once
// Trace export over OTLP/gRPC. When enabled, every span (whatever the log filter says) is
// recorded, sampled by its trace id, queued when it ends and exported in batches by a thread
// of its own; logging never waits for an export.

#include <memory>

#include "orvane/observability/observability.h"

namespace orvane::observability {

class TracerProvider;

// Disabled: logs "OpenTelemetry tracing disabled" and returns null; nothing else is read.
// Enabled: builds the pipeline from the config and the standard OTLP and batch variables,
// starts its thread, installs it for the spans of the installed subscriber (replacing an
// earlier one) and logs "OpenTelemetry tracing initialized". Throws
// ObservabilityError(TracingInit) for a missing or unusable endpoint or setting.
std::shared_ptr<TracerProvider> init_tracing(const TracingConfig& config);

// Null: does nothing. Otherwise exports what is queued and stops the pipeline within 5 s; a
// failure is logged at WARN as "Error shutting down tracer provider: " and the reason.
void shutdown_tracing(std::shared_ptr<TracerProvider> provider);

}  // namespace orvane::observability
