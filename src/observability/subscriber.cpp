/*
 * Turns log calls into formatted records for stderr and, optionally, a JSON line queue for a file.
 * Spans are also created here: each is logged when the filter enables it, recorded for export when
 * a tracer provider wants spans, or else returned as an empty handle. Events are filtered against
 * the innermost logged span. init_logging builds and installs the single subscriber and hands the
 * file writer back to its caller.
 */
#include "orvane/observability/subscriber.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "json_text.h"
#include "log_format.h"
#include "orvane/observability/file_writer.h"
#include "span_data.h"
#include "tracer_provider.h"

namespace orvane::observability {
namespace {

void write_all(int fd, std::string_view text) {
  // A short write continues from where it stopped, and an interrupted call is retried. Any other
  // failure drops the rest of the text without a report.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string format_console(LogFormat format, const EventRecord& record, const FormatOptions& options) {
  switch (format) {
    case LogFormat::Pretty: return format_pretty(record, options);
    case LogFormat::Compact: return format_compact(record, options);
    case LogFormat::Json: break;
  }
  return format_json(record, options);
}

bool colour_wanted() {
  const char* no_color = std::getenv("NO_COLOR");
  // Colour is used unless NO_COLOR holds at least one character.
  return no_color == nullptr || *no_color == '\0';
}

}  // namespace

ConsoleSink stderr_sink() {
  return [](std::string_view text) {
    // The mutex is static inside the lambda, so every sink this function returns shares it and
    // stderr writes never interleave.
    static std::mutex mutex;
    std::scoped_lock lock(mutex);
    write_all(STDERR_FILENO, text);
  };
}

Subscriber::Subscriber(LogFilter filter, SubscriberOptions options, ConsoleSink console,
                       std::shared_ptr<LineQueue> file_lines)
    : filter_(std::move(filter)),
      options_(std::move(options)),
      console_(std::move(console)),
      file_lines_(std::move(file_lines)) {}

void Subscriber::event(LogLevel level, std::string_view target, std::string_view message, Fields fields,
                       const Span* span, SourceLocation where) {
  // Spans that only export records are skipped, so the filter and the formatter see only the
  // logged chain.
  const SpanData* scope = logged_scope(span != nullptr ? span->data().get() : nullptr);
  if (!filter_.enabled_in(level, target, scope)) return;
  write(EventRecord{
      .time = options_.wall_clock(),
      .level = level,
      .target = target,
      .message = message,
      .fields = std::span<const Field>(fields.begin(), fields.size()),
      .scope = scope,
      .file = where.file_name(),
      .line = where.line(),
  });
}

Span Subscriber::span(LogLevel level, std::string_view target, std::string_view name, Fields fields,
                      const Span* parent, SourceLocation where) {
  std::shared_ptr<SpanData> enclosing = parent != nullptr ? parent->data() : nullptr;
  const bool logged = filter_.span_enabled(level, target, name, fields, logged_scope(enclosing.get()));
  TracerProvider* provider = tracer_provider_.load(std::memory_order_acquire);
  // A provider whose sampler samples nothing is treated as absent, so such spans cost nothing for
  // export.
  if (provider != nullptr && !provider->records_spans()) provider = nullptr;
  // When the filter rejects the span and nothing exports it, no SpanData is allocated at all.
  if (!logged && provider == nullptr) return Span();
  SpanExport exported;
  if (provider != nullptr) {
    // A child continues its parent's trace, so a trace is sampled or dropped as a whole.
    const bool continues = enclosing != nullptr && enclosing->exported.provider != nullptr;
    exported.provider = provider;
    // A parent that is only logged carries no trace id, so its child starts a new trace.
    exported.trace_id = continues ? enclosing->exported.trace_id : TracerProvider::new_trace_id();
    exported.span_id = TracerProvider::new_span_id();
    exported.sampled = provider->samples(exported.trace_id);
    exported.start_unix_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(options_.wall_clock().time_since_epoch()).count();
  }
  return Span(std::make_shared<SpanData>(shared_from_this(), std::move(enclosing), level, target, name, fields,
                                         where, logged, exported));
}

void Subscriber::set_tracer_provider(std::shared_ptr<TracerProvider> provider) {
  std::scoped_lock lock(providers_mutex_);
  // Every provider stays in providers_ once it is set, so the raw pointer held by spans still in
  // flight stays valid after a replacement.
  tracer_provider_.store(provider.get(), std::memory_order_release);
  providers_.push_back(std::move(provider));
}

void Subscriber::close_span(const SpanData& span, std::chrono::nanoseconds busy, std::chrono::nanoseconds idle) {
  // The close event reports the span's busy and idle time as two extra fields, attached to the
  // span's own level, target and location.
  const Fields fields = {Field("time.busy", duration_text(busy)), Field("time.idle", duration_text(idle))};
  write(EventRecord{
      .time = options_.wall_clock(),
      .level = span.level,
      .target = span.target,
      .message = "close",
      .fields = std::span<const Field>(fields.begin(), fields.size()),
      .scope = &span,
      .file = span.file,
      .line = span.line,
  });
}

void Subscriber::write(const EventRecord& record) {
  const FormatOptions format_options{
      .include_target = options_.include_target,
      .include_location = options_.include_location,
      .ansi = options_.ansi,
  };
  const std::string text = format_console(options_.format, record, format_options);
  if (file_lines_) {
    // The file always receives JSON. The console text is reused when it is already JSON, and
    // otherwise the record is formatted a second time.
    file_lines_->push(options_.format == LogFormat::Json ? text : format_json(record, format_options));
  }
  // Only the console call is serialised here. The file push above happens before the lock is
  // taken.
  std::scoped_lock lock(console_mutex_);
  console_(text);
}

std::unique_ptr<FileWriter> init_logging(const LoggingConfig& config) {
  // Checked before the file is touched, so that a second call leaves no trace.
  static std::atomic<bool> initialized{false};
  // A second call throws before any file is opened, and the flag stays set.
  if (initialized.exchange(true)) {
    throw ObservabilityError(ObservabilityError::Kind::LoggingInit, "failed to set global default subscriber");
  }
  try {
    std::unique_ptr<FileWriter> file_writer;
    if (config.file) file_writer = std::make_unique<FileWriter>(*config.file);
    SubscriberOptions options;
    options.format = config.format;
    options.include_target = config.include_target;
    options.include_location = config.include_location;
    options.ansi = colour_wanted();
    install_subscriber(std::make_shared<Subscriber>(LogFilter::from_env_value(std::getenv("ORVANE_LOG"), config.level),
                                                    std::move(options), stderr_sink(),
                                                    file_writer ? file_writer->queue() : nullptr));
    return file_writer;
  } catch (...) {
    // On a failed set-up the flag is reset, so a later call may try again.
    initialized = false;
    throw;
  }
}

}  // namespace orvane::observability
