#pragma once
// Trace export set-up. This build has no OTLP exporter: only the disabled configuration starts.

#include "orvane/observability/observability.h"

namespace orvane::observability {

// Disabled: logs "OpenTelemetry tracing disabled" and reads nothing else. Enabled: throws
// ObservabilityError(TracingInit), for a missing endpoint or because export is not built in.
void init_tracing(const TracingConfig& config);

}  // namespace orvane::observability
