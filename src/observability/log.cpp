// Temporary stand-in, replaced by the logging core.
#include "orvane/observability/log.h"
#include "orvane/observability/observability.h"
#include <cstdio>
namespace orvane::observability {
struct SpanData {};
class FileWriter {};
std::string_view to_string(LogLevel) { return "info"; }
Span::Span(LogLevel, std::string_view, std::string_view, Fields, const Span*, std::source_location) {}
void Span::enter() const {}
void Span::exit() const {}
void Span::record(Field) const {}
void Span::close() {}
bool enabled(LogLevel, std::string_view) { return true; }
void event(LogLevel, std::string_view target, std::string_view message, Fields, const Span*, std::source_location) {
  std::fprintf(stderr, "{\"target\":\"%.*s\",\"message\":\"%.*s\"}\n", (int)target.size(), target.data(), (int)message.size(), message.data());
}
ObservabilityError::ObservabilityError(Kind k, const std::string& d) : std::runtime_error(d), kind_(k) {}
ObservabilityGuard::ObservabilityGuard() = default;
ObservabilityGuard::ObservabilityGuard(std::unique_ptr<FileWriter> w) : file_writer_(std::move(w)) {}
ObservabilityGuard::ObservabilityGuard(ObservabilityGuard&&) noexcept = default;
ObservabilityGuard& ObservabilityGuard::operator=(ObservabilityGuard&&) noexcept = default;
ObservabilityGuard::~ObservabilityGuard() = default;
void ObservabilityGuard::release() {}
ObservabilityGuard init_observability(const ObservabilityConfig&) { return {}; }
}
