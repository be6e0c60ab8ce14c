#pragma once
// Structured logging: events with a level, a target and named fields, and spans that carry
// fields across suspension points. There is no thread-local "current span": code that runs
// inside a span passes it explicitly (by reference, or by value into a coroutine).
// Thread-safe: events may come from any thread; each is written as one unit.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include "orvane/observability/source_location.h"
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::observability {

// Least severe first; the names are the filter directives "trace" ... "error".
enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };
std::string_view to_string(LogLevel level);

using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

// One named value of an event or span. Names are expected to be string literals.
struct Field {
  template <class T>
  Field(std::string_view field_name, T&& v) : name(field_name), value(to_value(std::forward<T>(v))) {}

  std::string_view name;
  FieldValue value;

 private:
  template <class T>
  static FieldValue to_value(T&& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      return v;
    } else if constexpr (std::is_floating_point_v<U>) {
      return static_cast<double>(v);
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
      return static_cast<std::int64_t>(v);
    } else if constexpr (std::is_integral_v<U>) {
      return static_cast<std::uint64_t>(v);
    } else {
      return std::string(std::string_view(v));
    }
  }
};

using Fields = std::initializer_list<Field>;

struct SpanData;

// A unit of work with its own fields. Copies share one span; it closes (and the "close" event
// with "time.busy" and "time.idle" is written) when close() is called or the last copy and the
// last child span are gone. A span that neither the filter nor trace export wants is empty and
// costs nothing further.
class Span {
 public:
  Span() = default;
  // Opens a span through the installed subscriber; empty when none is installed or the filter
  // disables it. A parent that is empty (or absent) makes this a root span.
  Span(LogLevel level, std::string_view target, std::string_view name, Fields fields = {},
       const Span* parent = nullptr, SourceLocation where = SourceLocation::current());
  // Used by Subscriber::span; an empty pointer gives an empty span.
  explicit Span(std::shared_ptr<SpanData> data) : data_(std::move(data)) {}

  // Busy time is counted while the span is entered (by any thread), idle time outside that.
  void enter() const;
  void exit() const;

  // Enters the span for the guard's lifetime; code that runs inside a span holds one while it
  // works, and releases it before it waits (before a co_await).
  class [[nodiscard]] Entered {
   public:
    explicit Entered(const Span& span);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    std::shared_ptr<SpanData> data_;
  };
  Entered entered() const { return Entered(*this); }

  void record(Field field) const;
  void close();

  bool enabled() const noexcept { return data_ != nullptr; }
  const std::shared_ptr<SpanData>& data() const noexcept { return data_; }

 private:
  std::shared_ptr<SpanData> data_;
};

// Whether an event of this level and target would be written at all: lets callers skip
// expensive field construction.
bool enabled(LogLevel level, std::string_view target);
// Whether a span of this level and target would be recorded: written to the log, or (whatever
// its level) recorded for trace export.
bool span_enabled(LogLevel level, std::string_view target);

// Writes one event through the installed subscriber; without one, nothing happens.
void event(LogLevel level, std::string_view target, std::string_view message, Fields fields = {},
           const Span* span = nullptr, SourceLocation where = SourceLocation::current());

inline void trace(std::string_view target, std::string_view message, Fields fields = {},
                  SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Trace, target, message, fields, nullptr, where);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {},
                  SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Debug, target, message, fields, nullptr, where);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {},
                 SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Info, target, message, fields, nullptr, where);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {},
                 SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Warn, target, message, fields, nullptr, where);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {},
                  SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Error, target, message, fields, nullptr, where);
}

// The same inside a span.
inline void trace(const Span& span, std::string_view target, std::string_view message, Fields fields = {},
                  SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Trace, target, message, fields, &span, where);
}
inline void debug(const Span& span, std::string_view target, std::string_view message, Fields fields = {},
                  SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Debug, target, message, fields, &span, where);
}
inline void info(const Span& span, std::string_view target, std::string_view message, Fields fields = {},
                 SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Info, target, message, fields, &span, where);
}
inline void warn(const Span& span, std::string_view target, std::string_view message, Fields fields = {},
                 SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Warn, target, message, fields, &span, where);
}
inline void error(const Span& span, std::string_view target, std::string_view message, Fields fields = {},
                  SourceLocation where = SourceLocation::current()) {
  event(LogLevel::Error, target, message, fields, &span, where);
}

}  // namespace orvane::observability
