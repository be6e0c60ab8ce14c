#pragma once
// The OTLP span exporter over gRPC: its settings from the endpoint and the standard exporter
// variables, and the blocking export of one batch. Used by the processor thread alone, except
// cancel(), which any thread may call.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "span_record.h"

namespace orvane::observability {

// Looks a variable up: null when unset. Start-up passes std::getenv; tests pass their own.
using Environment = std::function<const char*(const char* name)>;

struct ExporterSettings {
  std::string target;  // the gRPC target, host and port
  bool tls = false;
  std::chrono::milliseconds timeout{10000};
  // May carry credentials: never logged, never shown in an error.
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzip = false;
};

// The endpoint is "http://host[:port]" or "https://host[:port]" (a trailing "/" allowed); the
// time-out, headers and compression come from OTEL_EXPORTER_OTLP_TRACES_* or else
// OTEL_EXPORTER_OTLP_*. Throws ObservabilityError(TracingInit) naming what is wrong, never a
// header value.
ExporterSettings exporter_settings(std::string_view endpoint, const Environment& environment);

class OtlpExporter {
 public:
  // Connects lazily: nothing is sent before the first export.
  OtlpExporter(const ExporterSettings& settings, std::string_view service_name);
  ~OtlpExporter();
  OtlpExporter(const OtlpExporter&) = delete;
  OtlpExporter& operator=(const OtlpExporter&) = delete;

  // Sends one batch and waits for the reply, the time-out or `deadline`, whichever comes first.
  // Returns the error text when the collector did not take every span.
  std::optional<std::string> export_batch(const std::vector<SpanRecord>& batch,
                                          std::chrono::system_clock::time_point deadline);
  // Fails the export in progress at once, and every later one.
  void cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::observability
