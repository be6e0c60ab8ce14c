/*
 * Sends finished spans to an OTLP trace collector over gRPC. exporter_settings turns the endpoint
 * and the OTEL_EXPORTER_OTLP_* variables into a target, TLS choice, timeout, metadata headers and
 * compression, throwing TracingInit on any bad value. OtlpExporter builds one channel and stub
 * from those settings. export_batch packs a whole batch into one ExportTraceServiceRequest, makes
 * a blocking call, and reports failure as a returned string. cancel may run on another thread: it
 * shares a mutex with export_batch so that it can abort the call in flight and stop later ones.
 */
#include "otlp_exporter.h"

#include <grpcpp/grpcpp.h>

#include <cctype>
#include <charconv>
#include <mutex>

#include "log_format.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "orvane/observability/observability.h"

namespace orvane::observability {
namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;
namespace common = opentelemetry::proto::common::v1;
namespace trace = opentelemetry::proto::trace::v1;

// Reported as service.version, as the scope version and in the user agent.
constexpr std::string_view kServiceVersion = "0.1.0";

[[noreturn]] void fail(const std::string& detail) {
  throw ObservabilityError(ObservabilityError::Kind::TracingInit, detail);
}

// Lowercases ASCII only. The cast keeps tolower defined for bytes above 0x7f.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips only spaces and tabs.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The trace-specific variable when it is set and not empty, else the general one.
std::optional<std::pair<std::string, std::string>> setting(const Environment& environment, std::string_view suffix) {
  for (const std::string& name : {"OTEL_EXPORTER_OTLP_TRACES_" + std::string(suffix),
                                  "OTEL_EXPORTER_OTLP_" + std::string(suffix)}) {
    // The variable's name is returned along with its value, so that error messages can name the
    // variable that was actually read.
    const char* value = environment(name.c_str());
    if (value != nullptr && *value != '\0') return std::pair(name, std::string(value));
  }
  return std::nullopt;
}

// Rejects empty text, trailing characters such as "30s", and values above max or beyond unsigned.
// Zero passes, and callers decide about it.
std::optional<unsigned> parse_decimal(std::string_view text, unsigned max) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// Sets target and tls from "http://host[:port][/]" or "https://...". Errors never repeat the
// endpoint: it may hold what should not be shown.
void read_endpoint(std::string_view endpoint, ExporterSettings& settings) {
  std::string_view rest;
  // The scheme is matched case-insensitively. substr clips, so an endpoint shorter than the scheme
  // simply fails both tests.
  if (lower(endpoint.substr(0, 7)) == "http://") {
    rest = endpoint.substr(7);
  } else if (lower(endpoint.substr(0, 8)) == "https://") {
    rest = endpoint.substr(8);
    settings.tls = true;
  } else {
    fail("the OTLP endpoint must begin with http:// or https://");
  }
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos && rest.substr(end) != "/") {
    fail("the OTLP endpoint must not have a path, a query or a fragment: the gRPC service has a fixed path");
  }
  if (authority.find('@') != std::string_view::npos) {
    fail("the OTLP endpoint must not carry credentials: give them in OTEL_EXPORTER_OTLP_HEADERS");
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host keeps its brackets in the target. "[]" (size 2) is emptied so that it fails
  // as having no host.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) fail("the OTLP endpoint has an unclosed '[' in its host");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) fail("the OTLP endpoint has text after its host");
    if (!after.empty()) port = after.substr(1);
    if (host.size() == 2) host = {};
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) fail("the OTLP endpoint has no host");
  // A name or IPv4 address, or an IPv6 address in brackets.
  const bool bracketed = host.starts_with('[');
  // Bracketed IPv6 allows hex digits plus ':' and '.', the latter for an embedded IPv4 address.
  // Names allow alphanumerics plus "-._~%".
  const std::string_view allowed = bracketed ? ":." : "-._~%";
  for (const char c : bracketed ? host.substr(1, host.size() - 2) : host) {
    const bool fits = bracketed ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (!fits && allowed.find(c) == std::string_view::npos) {
      fail("the OTLP endpoint's host holds a character a host name cannot have");
    }
  }
  // Default port by scheme. A trailing ':' with nothing after it, as in "c:", still forces parsing
  // and so fails.
  unsigned port_number = settings.tls ? 443 : 80;
  if (!port.empty() || authority.ends_with(':')) {
    const std::optional<unsigned> parsed = parse_decimal(port, 65535);
    if (!parsed || *parsed == 0) fail("the OTLP endpoint's port must be a number from 1 to 65535");
    port_number = *parsed;
  }
  settings.target = std::string(host) + ":" + std::to_string(port_number);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%20b" decodes to "a b". A '%' without two hex digits after it, such as "%4" at the end or
// "%zz", returns nullopt. Decoded bytes are checked by the caller.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool valid_metadata_name(std::string_view name) {
  // Names arrive lowercased. The "grpc-" prefix is reserved for gRPC's own metadata.
  if (name.empty() || name.starts_with("grpc-")) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

bool valid_metadata_value(std::string_view name, std::string_view value) {
  // A "-bin" name carries binary, so any bytes pass. Other values must be printable ASCII: bytes
  // above 0x7f fail one test or the other, whether char is signed or not.
  if (name.ends_with("-bin")) return true;
  for (const char c : value) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// "name=value,name2=value2" with percent-encoded values. Errors name the entry, never its value.
void read_headers(const std::string& variable, std::string_view text, ExporterSettings& settings) {
  // Only non-empty entries are counted, so in "a=1,,b" the entry "b" is reported as entry 2.
  std::size_t entry = 0;
  while (!text.empty()) {
    // Entries are split on commas before decoding, so a comma inside a value must be sent as %2C.
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (piece.empty()) continue;
    ++entry;
    const std::size_t eq = piece.find('=');
    const std::string where = variable + ": entry " + std::to_string(entry);
    if (eq == std::string_view::npos) fail(where + " is not name=value");
    const std::string name = lower(trim(piece.substr(0, eq)));
    if (!valid_metadata_name(name)) fail(where + " has a name that gRPC metadata cannot carry");
    std::optional<std::string> value = percent_decode(trim(piece.substr(eq + 1)));
    if (!value) fail(where + " ('" + name + "') has a broken percent-encoding in its value");
    if (!valid_metadata_value(name, *value)) fail(where + " ('" + name + "') has a value gRPC metadata cannot carry");
    // Repeated names are all kept and each is sent.
    settings.headers.emplace_back(name, std::move(*value));
  }
}

// Gives the status name used at the start of export error strings. Codes not listed fall to
// "UNKNOWN".
std::string_view code_name(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "CANCELLED";
    case grpc::StatusCode::UNKNOWN: return "UNKNOWN";
    case grpc::StatusCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::NOT_FOUND: return "NOT_FOUND";
    case grpc::StatusCode::ALREADY_EXISTS: return "ALREADY_EXISTS";
    case grpc::StatusCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
    case grpc::StatusCode::UNAUTHENTICATED: return "UNAUTHENTICATED";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FAILED_PRECONDITION";
    case grpc::StatusCode::ABORTED: return "ABORTED";
    case grpc::StatusCode::OUT_OF_RANGE: return "OUT_OF_RANGE";
    case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
    case grpc::StatusCode::INTERNAL: return "INTERNAL";
    case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::StatusCode::DATA_LOSS: return "DATA_LOSS";
    default: return "UNKNOWN";
  }
}

void set_value(common::AnyValue& out, const FieldValue& value) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          out.set_string_value(v);
        } else if constexpr (std::is_same_v<V, bool>) {
          out.set_bool_value(v);
        } else if constexpr (std::is_same_v<V, double>) {
          out.set_double_value(v);
        } else if constexpr (std::is_same_v<V, std::uint64_t>) {
          // OTLP integers are signed: a value past their range keeps its digits as text.
          if (v > static_cast<std::uint64_t>(INT64_MAX)) {
            out.set_string_value(std::to_string(v));
          } else {
            out.set_int_value(static_cast<std::int64_t>(v));
          }
        } else {
          // Any remaining alternative of the variant is sent through set_int_value.
          out.set_int_value(v);
        }
      },
      value);
}

void add_attribute(google::protobuf::RepeatedPtrField<common::KeyValue>& attributes, std::string_view key,
                   const FieldValue& value) {
  common::KeyValue* kv = attributes.Add();
  kv->set_key(std::string(key));
  set_value(*kv->mutable_value(), value);
}

// Null when the field is not a string. An "otel.*" field of another type then falls through and
// becomes an ordinary attribute.
const std::string* text_of(const FieldValue& value) { return std::get_if<std::string>(&value); }

// Case-insensitive. Any unrecognised text gives INTERNAL.
trace::Span_SpanKind kind_of(std::string_view text) {
  const std::string kind = lower(text);
  if (kind == "server") return trace::Span_SpanKind_SPAN_KIND_SERVER;
  if (kind == "client") return trace::Span_SpanKind_SPAN_KIND_CLIENT;
  if (kind == "producer") return trace::Span_SpanKind_SPAN_KIND_PRODUCER;
  if (kind == "consumer") return trace::Span_SpanKind_SPAN_KIND_CONSUMER;
  return trace::Span_SpanKind_SPAN_KIND_INTERNAL;
}

bool all_zero(const SpanId& id) {
  for (const std::uint8_t b : id) {
    if (b != 0) return false;
  }
  return true;
}

// The span's "otel.*" fields set its name, kind and status instead of becoming attributes.
void fill_span(trace::Span& out, const SpanRecord& record) {
  out.set_trace_id(record.trace_id.data(), record.trace_id.size());
  out.set_span_id(record.span_id.data(), record.span_id.size());
  // An all-zero parent id leaves the field unset, so the span is sent as a root.
  if (!all_zero(record.parent_span_id)) out.set_parent_span_id(record.parent_span_id.data(), record.parent_span_id.size());
  out.set_flags(1);  // sampled
  out.set_name(record.name);
  // The record's name and INTERNAL kind are defaults. Later "otel.name" and "otel.kind" fields
  // override them, and the last such field wins.
  out.set_kind(trace::Span_SpanKind_SPAN_KIND_INTERNAL);
  out.set_start_time_unix_nano(static_cast<std::uint64_t>(record.start_unix_ns));
  out.set_end_time_unix_nano(static_cast<std::uint64_t>(record.end_unix_ns));
  auto& attributes = *out.mutable_attributes();
  for (const auto& [name, value] : record.fields) {
    const std::string* text = text_of(value);
    if (name == "otel.name" && text != nullptr) {
      out.set_name(*text);
    } else if (name == "otel.kind" && text != nullptr) {
      out.set_kind(kind_of(*text));
    } else if (name == "otel.status_code" && text != nullptr) {
      // Only "ok" and "error" set a code. Other text leaves the code as it was.
      const std::string code = lower(*text);
      if (code == "ok") out.mutable_status()->set_code(trace::Status_StatusCode_STATUS_CODE_OK);
      if (code == "error") out.mutable_status()->set_code(trace::Status_StatusCode_STATUS_CODE_ERROR);
    } else if (name == "otel.status_message" && text != nullptr) {
      out.mutable_status()->set_message(*text);
    } else {
      add_attribute(attributes, name, value);
    }
  }
  add_attribute(attributes, "code.namespace", record.target);
  add_attribute(attributes, "code.filepath", std::string(source_path(record.file)));
  // The line and the busy and idle nanosecond counts go out as signed 64-bit integers.
  add_attribute(attributes, "code.lineno", static_cast<std::int64_t>(record.line));
  add_attribute(attributes, "busy_ns", static_cast<std::int64_t>(record.busy.count()));
  add_attribute(attributes, "idle_ns", static_cast<std::int64_t>(record.idle.count()));
}

}  // namespace

// Each setting is read and checked in turn, and the first bad one throws. Unset variables keep
// ExporterSettings' defaults.
ExporterSettings exporter_settings(std::string_view endpoint, const Environment& environment) {
  ExporterSettings settings;
  read_endpoint(endpoint, settings);
  if (const auto timeout = setting(environment, "TIMEOUT")) {
    const std::optional<unsigned> ms = parse_decimal(trim(timeout->second), 86'400'000);
    if (!ms || *ms == 0) fail(timeout->first + " must be a whole number of milliseconds from 1 to 86400000");
    settings.timeout = std::chrono::milliseconds(*ms);
  }
  if (const auto headers = setting(environment, "HEADERS")) read_headers(headers->first, headers->second, settings);
  if (const auto compression = setting(environment, "COMPRESSION")) {
    const std::string value = lower(trim(compression->second));
    if (value != "gzip" && value != "none") fail(compression->first + " must be gzip or none");
    settings.gzip = value == "gzip";
  }
  return settings;
}

// Settings and the two resource attributes are built once and copied into every request.
struct OtlpExporter::Impl {
  ExporterSettings settings;
  common::KeyValue service_name;
  common::KeyValue service_version;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<collector::TraceService::Stub> stub;

  // The two fields below let cancel(), on another thread, reach the context of a call in flight.
  std::mutex mutex;  // guards the two below
  grpc::ClientContext* in_progress = nullptr;
  bool cancelled = false;
};

OtlpExporter::OtlpExporter(const ExporterSettings& settings, std::string_view service_name)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  impl_->service_name.set_key("service.name");
  impl_->service_name.mutable_value()->set_string_value(std::string(service_name));
  impl_->service_version.set_key("service.version");
  impl_->service_version.mutable_value()->set_string_value(std::string(kServiceVersion));
  grpc::ChannelArguments arguments;
  arguments.SetUserAgentPrefix("orvane/" + std::string(kServiceVersion));
  // Compression applies to every call on the channel. TLS uses gRPC's default SSL options.
  if (settings.gzip) arguments.SetCompressionAlgorithm(GRPC_COMPRESS_GZIP);
  const std::shared_ptr<grpc::ChannelCredentials> credentials =
      settings.tls ? grpc::SslCredentials(grpc::SslCredentialsOptions()) : grpc::InsecureChannelCredentials();
  impl_->channel = grpc::CreateCustomChannel(settings.target, credentials, arguments);
  impl_->stub = collector::TraceService::NewStub(impl_->channel);
}

// Defined here, where Impl is a complete type, so that the unique_ptr can delete it.
OtlpExporter::~OtlpExporter() = default;

std::optional<std::string> OtlpExporter::export_batch(const std::vector<SpanRecord>& batch,
                                                      std::chrono::system_clock::time_point deadline) {
  // One arena for the whole request: a batch is thousands of small strings and values.
  google::protobuf::Arena arena;
  // The request lives in the arena and is freed with it when the function returns.
  collector::ExportTraceServiceRequest& request =
      *google::protobuf::Arena::CreateMessage<collector::ExportTraceServiceRequest>(&arena);
  trace::ResourceSpans& resource_spans = *request.add_resource_spans();
  *resource_spans.mutable_resource()->add_attributes() = impl_->service_name;
  *resource_spans.mutable_resource()->add_attributes() = impl_->service_version;
  trace::ScopeSpans& scope_spans = *resource_spans.add_scope_spans();
  scope_spans.mutable_scope()->set_name("orvane");
  scope_spans.mutable_scope()->set_version(std::string(kServiceVersion));
  scope_spans.mutable_spans()->Reserve(static_cast<int>(batch.size()));
  for (const SpanRecord& record : batch) fill_span(*scope_spans.add_spans(), record);

  grpc::ClientContext context;
  // The earlier of the caller's deadline and now plus the timeout. With a 10 s timeout and a
  // caller deadline 2 s away, the call gets 2 s.
  context.set_deadline(std::min(deadline, std::chrono::system_clock::now() + impl_->settings.timeout));
  for (const auto& [name, value] : impl_->settings.headers) context.AddMetadata(name, value);
  {
    std::scoped_lock lock(impl_->mutex);
    // cancelled is never cleared, so after cancel() every later export returns here without
    // sending.
    if (impl_->cancelled) return "the export was cancelled";
    impl_->in_progress = &context;
  }
  collector::ExportTraceServiceResponse response;
  const grpc::Status status = impl_->stub->Export(&context, request, &response);
  {
    std::scoped_lock lock(impl_->mutex);
    // Cleared under the lock before context goes out of scope, so cancel() never reaches a
    // destroyed context.
    impl_->in_progress = nullptr;
  }
  if (!status.ok()) return std::string(code_name(status.error_code())) + ": " + status.error_message();
  // A successful call can still report spans the collector refused; only zero rejections count as
  // success.
  if (response.has_partial_success() && response.partial_success().rejected_spans() > 0) {
    return "the collector rejected " + std::to_string(response.partial_success().rejected_spans()) +
           " spans: " + response.partial_success().error_message();
  }
  return std::nullopt;
}

void OtlpExporter::cancel() {
  std::scoped_lock lock(impl_->mutex);
  impl_->cancelled = true;
  // TryCancel is called while holding the lock, so the context cannot be unregistered and
  // destroyed mid-call.
  if (impl_->in_progress != nullptr) impl_->in_progress->TryCancel();
}

}  // namespace orvane::observability
