/*
 * Turns an EventRecord into one text: a single Json line, a single Compact line, or a multi-line
 * Pretty block, each ending in '\n'. All three share the rfc3339 timestamp, append_value for field
 * values, span_chain for the enclosing spans, and source_path, which shortens file names by the
 * project root found from this file's own compiled path. Colour codes are added only through
 * Painter, which format_json never uses, so Json lines carry no colour whatever the options say.
 */
#include "log_format.h"

#include <cmath>
#include <ctime>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json_text.h"
#include "orvane/observability/source_location.h"
#include "span_data.h"

namespace orvane::observability {
namespace {

// Style codes passed to Painter; kReset closes each painted piece.
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view upper_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "\x1b[35m";
    case LogLevel::Debug: return "\x1b[34m";
    case LogLevel::Info: return "\x1b[32m";
    case LogLevel::Warn: return "\x1b[33m";
    case LogLevel::Error: return "\x1b[31m";
  }
  return "";
}

// Wraps text in a colour code when colour is on.
class Painter {
 public:
  explicit Painter(bool ansi) : ansi_(ansi) {}
  // With colour off the text is appended unchanged.
  void paint(std::string& out, std::string_view style, std::string_view text) const {
    if (ansi_) out.append(style);
    out.append(text);
    if (ansi_) out.append(kReset);
  }

 private:
  bool ansi_;
};

// Strings are escaped and quoted, bools written as words, finite doubles and all other kinds
// plainly through fmt's default format.
void append_value(std::string& out, const FieldValue& value) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          append_json_string(out, v);
        } else if constexpr (std::is_same_v<V, bool>) {
          out.append(v ? "true" : "false");
        } else if constexpr (std::is_same_v<V, double>) {
          // JSON has no NaN or infinity; a string keeps the line valid.
          if (std::isfinite(v)) {
            fmt::format_to(std::back_inserter(out), "{}", v);
          } else {
            append_json_string(out, fmt::format("{}", v));
          }
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      value);
}

// Innermost first.
std::vector<const SpanData*> span_chain(const SpanData* scope) {
  std::vector<const SpanData*> chain;
  // Starts at logged_scope of the scope and follows each span's parent through logged_scope until
  // it yields null.
  for (const SpanData* s = logged_scope(scope); s != nullptr; s = logged_scope(s->parent.get())) chain.push_back(s);
  return chain;
}

// Writes the span as a JSON object: its name under "name", then its fields in their copied order.
void append_json_span(std::string& out, const SpanData& span) {
  out.append("{\"name\":");
  append_json_string(out, span.name);
  for (const auto& [name, value] : span.fields_copy()) {
    out.push_back(',');
    append_json_string(out, name);
    out.push_back(':');
    append_value(out, value);
  }
  out.push_back('}');
}

// This file's own path tells where the source tree starts.
constexpr std::string_view kThisFile = "src/observability/log_format.cpp";

std::string_view project_root() {
  // Computed once. When the recorded path does not end with kThisFile the root is empty and
  // source_path returns names unchanged; for "/build/src/observability/log_format.cpp" the root is
  // "/build/".
  static const std::string_view root = [] {
    const std::string_view here = SourceLocation::current().file_name();
    return here.ends_with(kThisFile) ? here.substr(0, here.size() - kThisFile.size()) : std::string_view();
  }();
  return root;
}

}  // namespace

std::string_view source_path(std::string_view file) {
  const std::string_view root = project_root();
  // Only a name that starts with the root is shortened; any other file name is returned as given.
  if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  return file;
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Truncation toward zero gives a negative fraction before the epoch: -0.25 s yields seconds 0
  // and fraction -250000 µs, adjusted to -1 s and 750000, printed as 1969-12-31T23:59:59.750000Z.
  const auto micros = duration_cast<microseconds>(time.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(micros);
  auto fraction = micros - seconds;
  if (fraction.count() < 0) {
    fraction += std::chrono::seconds(1);
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  // A time gmtime_r cannot convert gives a placeholder instead of throwing.
  if (gmtime_r(&t, &tm) == nullptr) return "<unknown time>";
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction.count());
}

std::string duration_text(std::chrono::nanoseconds duration) {
  const double ns = static_cast<double>(duration.count());
  // Below 1 µs the count is printed whole; above, two decimals in the largest fitting unit, so
  // 1500 ns gives "1.50µs" and 2.5e9 ns gives "2.50s".
  if (ns < 1e3) return fmt::format("{}ns", duration.count());
  if (ns < 1e6) return fmt::format("{:.2f}µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{:.2f}ms", ns / 1e6);
  return fmt::format("{:.2f}s", ns / 1e9);
}

// Key order is timestamp, level, fields with message first, target, filename and line_number, then
// span and spans when there is a scope.
std::string format_json(const EventRecord& record, const FormatOptions& options) {
  std::string out;
  out.reserve(256);
  out.append("{\"timestamp\":\"");
  out.append(rfc3339(record.time));
  out.append("\",\"level\":\"");
  out.append(upper_name(record.level));
  out.append("\",\"fields\":{\"message\":");
  append_json_string(out, record.message);
  for (const Field& field : record.fields) {
    out.push_back(',');
    append_json_string(out, field.name);
    out.push_back(':');
    append_value(out, field.value);
  }
  out.push_back('}');
  if (options.include_target) {
    out.append(",\"target\":");
    append_json_string(out, record.target);
  }
  if (options.include_location) {
    out.append(",\"filename\":");
    append_json_string(out, source_path(record.file));
    fmt::format_to(std::back_inserter(out), ",\"line_number\":{}", record.line);
  }
  if (record.scope != nullptr) {
    out.append(",\"span\":");
    // "span" is the record's scope exactly as given, while "spans" lists the chain that
    // logged_scope yields.
    append_json_span(out, *record.scope);
    out.append(",\"spans\":[");
    const std::vector<const SpanData*> chain = span_chain(record.scope);
    // The chain is innermost first, so it is walked backwards to list spans outermost first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (it != chain.rbegin()) out.push_back(',');
      append_json_span(out, **it);
    }
    out.push_back(']');
  }
  out.append("}\n");
  return out;
}

namespace {
// The start of every text line: the time, then the level right-aligned in five columns.
void append_time_and_level(std::string& out, const Painter& painter, const EventRecord& record) {
  painter.paint(out, kDim, rfc3339(record.time));
  out.push_back(' ');
  painter.paint(out, level_colour(record.level), fmt::format("{:>5}", upper_name(record.level)));
  out.push_back(' ');
}
}  // namespace

// Order: time and level, span names outermost first each followed by ':', target, location,
// message, event fields, then span fields outermost first.
std::string format_compact(const EventRecord& record, const FormatOptions& options) {
  const Painter painter(options.ansi);
  std::string out;
  out.reserve(192);
  append_time_and_level(out, painter, record);
  const std::vector<const SpanData*> chain = span_chain(record.scope);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    painter.paint(out, kBold, (*it)->name);
    out.append(":");
  }
  if (!chain.empty()) out.push_back(' ');
  if (options.include_target) {
    painter.paint(out, kDim, fmt::format("{}:", record.target));
    out.push_back(' ');
  }
  if (options.include_location) {
    painter.paint(out, kDim, fmt::format("{}:{}:", source_path(record.file), record.line));
    out.push_back(' ');
  }
  out.append(record.message);
  const auto append_field = [&](std::string_view name, const FieldValue& value) {
    out.push_back(' ');
    painter.paint(out, kItalic, name);
    out.push_back('=');
    append_value(out, value);
  };
  for (const Field& field : record.fields) append_field(field.name, field.value);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const auto& [name, value] : (*it)->fields_copy()) append_field(name, value);
  }
  out.push_back('\n');
  return out;
}

// The header line holds target and message in the level colour and the event fields; the "at
// file:line" line is written whatever include_location says; then one "in" line per span and a
// blank line end the block.
std::string format_pretty(const EventRecord& record, const FormatOptions& options) {
  const Painter painter(options.ansi);
  std::string out;
  out.reserve(256);
  append_time_and_level(out, painter, record);
  if (options.include_target) {
    painter.paint(out, level_colour(record.level), record.target);
    out.append(": ");
  }
  painter.paint(out, level_colour(record.level), record.message);
  for (const Field& field : record.fields) {
    out.append(", ");
    painter.paint(out, kBold, field.name);
    out.append(": ");
    append_value(out, field.value);
  }
  out.append("\n    ");
  painter.paint(out, kDim, "at");
  fmt::format_to(std::back_inserter(out), " {}:{}\n", source_path(record.file), record.line);
  // Innermost span first here, unlike the Json and Compact orders.
  for (const SpanData* span : span_chain(record.scope)) {
    out.append("    ");
    painter.paint(out, kDim, "in");
    out.push_back(' ');
    if (options.include_target) {
      out.append(span->target);
      out.append("::");
    }
    painter.paint(out, kBold, span->name);
    const OwnedFields fields = span->fields_copy();
    if (!fields.empty()) {
      out.push_back(' ');
      painter.paint(out, kDim, "with");
      for (std::size_t i = 0; i < fields.size(); ++i) {
        out.append(i == 0 ? " " : ", ");
        painter.paint(out, kBold, fields[i].first);
        out.append(": ");
        append_value(out, fields[i].second);
      }
    }
    out.push_back('\n');
  }
  out.push_back('\n');
  return out;
}

}  // namespace orvane::observability
