#pragma once
// Observability start-up: the one call that installs the process-wide log subscriber, creates
// the process-wide metrics registry and sets up trace export. Called once, on the main thread,
// before any asynchronous runtime exists.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "orvane/observability/log.h"

namespace orvane::observability {

enum class LogFormat : std::uint8_t { Pretty, Json, Compact };
enum class LogRotation : std::uint8_t { Daily, Hourly, Never };

struct LogFileConfig {
  std::filesystem::path directory;
  std::string file_prefix;
  LogRotation rotation = LogRotation::Daily;
};

struct LoggingConfig {
  std::optional<LogFileConfig> file;
  bool include_location = true;
  bool include_target = true;
  LogFormat format = LogFormat::Pretty;
  LogLevel level = LogLevel::Info;
};

struct MetricsConfig {
  bool enabled = true;
  std::string path = "/metrics";
};

struct TracingConfig {
  bool enabled = false;
  std::string service_name = "orvane";
  std::optional<std::string> otlp_endpoint;
  double sampling_ratio = 1.0;
  std::uint32_t max_queue_size = 2048;
  std::uint64_t scheduled_delay_ms = 5000;
  std::uint32_t max_export_batch_size = 512;
};

struct ObservabilityConfig {
  MetricsConfig metrics;
  TracingConfig tracing;
  LoggingConfig logging;
};

class ObservabilityError : public std::runtime_error {
 public:
  enum class Kind { LoggingInit, TracingInit, MetricsInit, Config, Io };
  ObservabilityError(Kind kind, const std::string& detail);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class FileWriter;
class TracerProvider;

// Kept by the process entry until the command has returned. Releasing it first flushes and
// stops the log-file writer (when there is one), then shuts trace export down (when it runs,
// within 5 s); the log subscriber stays installed.
class ObservabilityGuard {
 public:
  ObservabilityGuard();
  ObservabilityGuard(std::unique_ptr<FileWriter> file_writer, std::shared_ptr<TracerProvider> tracer_provider);
  ObservabilityGuard(ObservabilityGuard&&) noexcept;
  ObservabilityGuard& operator=(ObservabilityGuard&&) noexcept;
  ~ObservabilityGuard();
  void release();

 private:
  std::unique_ptr<FileWriter> file_writer_;
  std::shared_ptr<TracerProvider> tracer_provider_;
};

// Logging, then metrics, then trace export. Throws ObservabilityError for the first step that
// fails, after stopping the log-file writer; the subscriber stays installed.
ObservabilityGuard init_observability(const ObservabilityConfig& config);

}  // namespace orvane::observability
