#include "span_data.h"

#include <fmt/format.h>

#include "orvane/observability/subscriber.h"

namespace orvane::observability {

SpanData::SpanData(std::shared_ptr<Subscriber> owner, std::shared_ptr<SpanData> enclosing, LogLevel span_level,
                   std::string_view span_target, std::string_view span_name, Fields span_fields,
                   SourceLocation where)
    : subscriber(std::move(owner)),
      parent(std::move(enclosing)),
      level(span_level),
      target(span_target),
      name(span_name),
      file(where.file_name()),
      line(where.line()),
      last_change_(subscriber->monotonic_now()) {
  fields_.reserve(span_fields.size());
  for (const Field& field : span_fields) fields_.emplace_back(std::string(field.name), field.value);
}

SpanData::~SpanData() {
  try {
    close();
  } catch (...) {
    // A close event that cannot be formatted or written is lost, like any failed console write.
  }
}

void SpanData::enter() {
  const auto now = subscriber->monotonic_now();
  std::scoped_lock lock(mutex_);
  if (closed_) return;
  if (entered_++ == 0) {
    idle_ += now - last_change_;
    last_change_ = now;
  }
}

void SpanData::exit() {
  const auto now = subscriber->monotonic_now();
  std::scoped_lock lock(mutex_);
  if (closed_ || entered_ == 0) return;
  if (--entered_ == 0) {
    busy_ += now - last_change_;
    last_change_ = now;
  }
}

void SpanData::record(std::string_view field_name, FieldValue value) {
  std::scoped_lock lock(mutex_);
  for (auto& [name, held] : fields_) {
    if (name == field_name) {
      held = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::string(field_name), std::move(value));
}

void SpanData::close() {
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
  subscriber->close_span(*this, busy, idle);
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
