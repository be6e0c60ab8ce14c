/*
 * Holds a span's state behind a shared handle, from creation to one close. The constructor copies
 * the caller's fields into owned strings and starts the idle clock. enter() and exit() split the
 * span's lifetime into busy and idle time under the mutex. close(), whether called directly or by
 * the destructor, settles the last interval once, writes the close event when the span is logged,
 * and hands a SpanRecord to the provider when the span is sampled.
 */
#include "span_data.h"

#include <fmt/format.h>

#include "orvane/observability/subscriber.h"
#include "tracer_provider.h"

namespace orvane::observability {

SpanData::SpanData(std::shared_ptr<Subscriber> owner, std::shared_ptr<SpanData> enclosing, LogLevel span_level,
                   std::string_view span_target, std::string_view span_name, Fields span_fields,
                   SourceLocation where, bool is_logged, SpanExport export_context)
    : subscriber(std::move(owner)),
      parent(std::move(enclosing)),
      level(span_level),
      target(span_target),
      name(span_name),
      file(where.file_name()),
      line(where.line()),
      logged(is_logged),
      exported(export_context),
      last_change_(subscriber->monotonic_now()) {
  // Each field name is copied into a std::string, so the span never points back into the caller's
  // field list.
  fields_.reserve(span_fields.size());
  for (const Field& field : span_fields) fields_.emplace_back(std::string(field.name), field.value);
}

SpanData::~SpanData() {
  try {
    // The destructor runs only once no handle is left, so close may move the fields instead of
    // copying them.
    close(true);
  } catch (...) {
    // A close event that cannot be formatted or written is lost, like any failed console write.
  }
}

void SpanData::enter() {
  const auto now = subscriber->monotonic_now();
  std::scoped_lock lock(mutex_);
  if (closed_) return;
  // Only the outermost of nested entries ends the idle stretch. Entering twice and exiting once
  // still counts as busy.
  if (entered_++ == 0) {
    idle_ += now - last_change_;
    last_change_ = now;
  }
}

void SpanData::exit() {
  const auto now = subscriber->monotonic_now();
  std::scoped_lock lock(mutex_);
  // An exit with no matching enter is ignored, so entered_ never wraps below zero.
  if (closed_ || entered_ == 0) return;
  if (--entered_ == 0) {
    busy_ += now - last_change_;
    last_change_ = now;
  }
}

void SpanData::record(std::string_view field_name, FieldValue value) {
  std::scoped_lock lock(mutex_);
  // A field name that is already present is overwritten in place, so each name appears once and
  // keeps its first position.
  for (auto& [name, held] : fields_) {
    if (name == field_name) {
      held = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::string(field_name), std::move(value));
}

void SpanData::close() { close(false); }

void SpanData::close(bool last_reference) {
  const auto now = subscriber->monotonic_now();
  std::chrono::nanoseconds busy;
  std::chrono::nanoseconds idle;
  {
    std::scoped_lock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    (entered_ > 0 ? busy_ : idle_) += now - last_change_;
    busy = busy_;
    idle = idle_;
  }
  // Runs after the lock is released, because fields_copy() takes the same non-recursive mutex
  // again.
  if (logged) subscriber->close_span(*this, busy, idle);
  // A span that export records but does not sample is timed and, if logged, reported, but is never
  // queued.
  if (exported.provider == nullptr || !exported.sampled) return;
  SpanRecord record{
      .trace_id = exported.trace_id,
      .span_id = exported.span_id,
      .parent_span_id = parent != nullptr && parent->exported.provider != nullptr ? parent->exported.span_id : SpanId{},
      .name = name,
      .target = target,
      .file = file,
      .line = line,
      .start_unix_ns = exported.start_unix_ns,
      // From the monotonic clock, so the exported duration is exactly busy and idle time.
      .end_unix_ns = exported.start_unix_ns + (busy + idle).count(),
      .busy = busy,
      .idle = idle,
      .fields = {},
  };
  if (last_reference) {
    record.fields = std::move(fields_);
  } else {
    record.fields = fields_copy();
  }
  exported.provider->on_end(std::move(record));
}

OwnedFields SpanData::fields_copy() const {
  std::scoped_lock lock(mutex_);
  return fields_;
}

std::string field_text(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

}  // namespace orvane::observability
