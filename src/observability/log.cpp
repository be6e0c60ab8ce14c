/*
 * Routes log calls and spans to the single installed subscriber through process-wide atomics.
 * install_subscriber stores the subscriber pointer and the lowest level its filter can enable.
 * event, enabled and the Span constructor compare against that level first, so a call made before
 * installation, or at a level below it, returns without touching the subscriber.
 * install_tracer_provider sets a flag after which spans are built whatever their level. Span
 * methods forward to the span's data and do nothing for a span that was never built or is already
 * closed.
 */
#include "orvane/observability/log.h"

#include <atomic>
#include <mutex>

#include "orvane/observability/subscriber.h"
#include "span_data.h"

namespace orvane::observability {
namespace {

// Past every level: nothing is enabled until a subscriber is installed.
constexpr int kNothing = 5;

// Set once and never cleared, so a plain pointer read is safe; the shared_ptr keeps it alive.
std::atomic<Subscriber*> g_subscriber{nullptr};
// Holds the numeric value of the filter's max_level, with levels numbered as the filter's
// thresholds (trace 0 up to error 4). A level passes only when its value is at least this; with a
// filter of "warn", 3 is stored and an Info event (2) returns at once.
std::atomic<int> g_min_level{kNothing};
// Set once trace export records the installed subscriber's spans: then spans of every level exist.
std::atomic<bool> g_spans_exported{false};

// A relaxed read is enough here: a stale kNothing only makes a call return early, and the
// subscriber pointer itself is read with acquire.
bool below_max_level(LogLevel level) {
  return static_cast<int>(level) < g_min_level.load(std::memory_order_relaxed);
}

}  // namespace

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "trace";
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
  }
  // Reached only for a value outside the enumerators.
  return "info";
}

// The function-local shared_ptr keeps the subscriber alive for the rest of the process; the mutex
// makes a second install see the first and throw.
void install_subscriber(std::shared_ptr<Subscriber> subscriber) {
  static std::mutex mutex;
  static std::shared_ptr<Subscriber> installed;
  std::scoped_lock lock(mutex);
  if (installed) {
    throw ObservabilityError(ObservabilityError::Kind::LoggingInit, "failed to set global default subscriber");
  }
  installed = std::move(subscriber);
  const auto max_level = installed->filter().max_level();
  g_subscriber.store(installed.get(), std::memory_order_release);
  // A filter that enables nothing has no max_level and leaves kNothing, so every level fails the
  // first check.
  g_min_level.store(max_level ? static_cast<int>(*max_level) : kNothing, std::memory_order_release);
}

// The cheap level check runs first; only then is the full filter, with its per-target directives,
// consulted.
bool enabled(LogLevel level, std::string_view target) {
  if (below_max_level(level)) return false;
  const Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  return subscriber != nullptr && subscriber->enabled(level, target);
}

bool span_enabled(LogLevel level, std::string_view target) {
  // Once spans are exported, every span is wanted whatever the filter says.
  return g_spans_exported.load(std::memory_order_relaxed) || enabled(level, target);
}

void install_tracer_provider(std::shared_ptr<TracerProvider> provider) {
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  // With no subscriber installed the provider is dropped and the flag stays false.
  if (subscriber == nullptr) return;
  subscriber->set_tracer_provider(std::move(provider));
  g_spans_exported.store(true, std::memory_order_release);
}

void event(LogLevel level, std::string_view target, std::string_view message, Fields fields, const Span* span,
           SourceLocation where) {
  if (below_max_level(level)) return;
  if (Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire)) {
    subscriber->event(level, target, message, fields, span, where);
  }
}

Span::Span(LogLevel level, std::string_view target, std::string_view name, Fields fields, const Span* parent,
           SourceLocation where) {
  // The span stays empty only when its level is below every filter threshold and export is off;
  // otherwise the subscriber decides, and its result replaces this empty span.
  if (below_max_level(level) && !g_spans_exported.load(std::memory_order_relaxed)) return;
  if (Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire)) {
    *this = subscriber->span(level, target, name, fields, parent, where);
  }
}

void Span::enter() const {
  if (data_) data_->enter();
}

void Span::exit() const {
  if (data_) data_->exit();
}

// Keeps its own copy of the data handle so the destructor exits the same span it entered.
Span::Entered::Entered(const Span& span) : data_(span.data_) {
  if (data_) data_->enter();
}

Span::Entered::~Entered() {
  if (data_) data_->exit();
}

void Span::record(Field field) const {
  if (data_) data_->record(field.name, std::move(field.value));
}

void Span::close() {
  if (data_) data_->close();
  // Resetting the handle makes a second close, or a later enter or record, do nothing.
  data_.reset();
}

}  // namespace orvane::observability
