/*
 * Starts and stops trace export for the process. Start-up either logs that tracing is off, throws
 * on a missing endpoint, or builds the provider from the real environment, installs it and logs
 * its settings. Shutdown drains the provider within a fixed limit and reports a failure as a
 * warning.
 */
#include "orvane/observability/tracing.h"

#include <cstdlib>

#include "orvane/observability/log.h"
#include "orvane/observability/subscriber.h"
#include "tracer_provider.h"

namespace orvane::observability {
namespace {

constexpr std::string_view kTarget = "observability::tracing_otel";
constexpr auto kShutdownLimit = std::chrono::seconds(5);

}  // namespace

std::shared_ptr<TracerProvider> init_tracing(const TracingConfig& config) {
  if (!config.enabled) {
    info(kTarget, "OpenTelemetry tracing disabled");
    // A null provider tells the caller that tracing is off. shutdown_tracing accepts it and does
    // nothing.
    return nullptr;
  }
  if (!config.otlp_endpoint) {
    throw ObservabilityError(ObservabilityError::Kind::TracingInit, "OTLP endpoint required when tracing is enabled");
  }
  std::shared_ptr<TracerProvider> provider = make_tracer_provider(config, [](const char* name) { return std::getenv(name); });
  // The provider is installed before the message below is logged, so that message goes out after
  // the provider is in place.
  install_tracer_provider(provider);
  info(kTarget, "OpenTelemetry tracing initialized",
       {{"endpoint", *config.otlp_endpoint},
        {"service_name", config.service_name},
        {"sampling_ratio", config.sampling_ratio}});
  return provider;
}

void shutdown_tracing(std::shared_ptr<TracerProvider> provider) {
  if (!provider) return;
  // A shutdown error is only logged and never thrown, and the limit is five seconds.
  if (const std::optional<std::string> error = provider->shutdown(kShutdownLimit)) {
    warn(kTarget, "Error shutting down tracer provider: " + *error);
  }
}

}  // namespace orvane::observability
