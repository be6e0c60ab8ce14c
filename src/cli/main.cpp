// Process entry: parse, start observability, build the asynchronous runtime, run one command,
// tear down, and only then report a failure.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "command_error.h"
#include "command_line.h"
#include "dispatcher.h"
#include "failure_report.h"
#include "orvane/core/async_runtime.h"
#include "orvane/observability/observability.h"

namespace {

namespace obs = orvane::observability;
using orvane::cli::CommandError;

// The standard OTLP endpoint variables (the trace-specific one first), when set and not empty.
std::optional<std::string> otlp_endpoint() {
  for (const char* name : {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "OTEL_EXPORTER_OTLP_ENDPOINT"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::nullopt;
}

obs::ObservabilityConfig observability_config(std::uint8_t verbose) {
  obs::ObservabilityConfig config;
  // Log records go to standard error, so the format follows that stream.
  config.logging.format = isatty(STDERR_FILENO) ? obs::LogFormat::Pretty : obs::LogFormat::Json;
  config.logging.level = verbose == 0 ? obs::LogLevel::Info : verbose == 1 ? obs::LogLevel::Debug : obs::LogLevel::Trace;
  // Naming a collector is what switches trace export on.
  config.tracing.otlp_endpoint = otlp_endpoint();
  config.tracing.enabled = config.tracing.otlp_endpoint.has_value();
  return config;
}

std::exception_ptr run_command(orvane::cli::Cli cli) {
  std::optional<obs::ObservabilityGuard> guard;
  try {
    try {
      guard.emplace(obs::init_observability(observability_config(cli.verbose)));
    } catch (...) {
      orvane::cli::fail_with_context("Failed to initialize observability");
    }
  } catch (...) {
    return std::current_exception();
  }

  std::optional<orvane::core::AsyncRuntime> runtime;
  try {
    try {
      runtime.emplace();
    } catch (...) {
      orvane::cli::fail_with_context("Failed to create the asynchronous runtime");
    }
  } catch (...) {
    guard.reset();
    return std::current_exception();
  }

  std::exception_ptr failure;
  try {
    runtime->block_on(orvane::cli::run(std::move(cli), runtime->blocking().get_executor()));
  } catch (...) {
    failure = std::current_exception();
  }
  guard.reset();
  runtime->shutdown();
  return failure;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = orvane::cli::parse_command_line({argv, static_cast<std::size_t>(argc)}, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) {
    std::cout.flush();
    return *status;
  }
  const std::exception_ptr failure = run_command(std::move(std::get<orvane::cli::Cli>(parsed)));
  std::cout.flush();
  if (failure) {
    std::cerr << orvane::cli::failure_report(failure);
    return 1;
  }
  return 0;
}
