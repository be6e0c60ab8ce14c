/*
 * Checks the fields of a deployment specification and gathers failures in a FieldFailures tree
 * shaped like the specification. Each named entry holds a list of field failures, a nested record,
 * or elements by index. The validate_fields overloads walk from the deployment to its services,
 * then to each service's image, resources and endpoints. Each overload returns its own tree, and a
 * parent attaches only the trees that are non-empty. render flattens the tree into one line per
 * failing field: its dotted and indexed path, then the messages. Every failure carries a code, a
 * message and a "value" parameter holding the rejected input.
 */
#include "orvane/spec/field_rules.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "message_forms.h"
#include "orvane/spec/cron.h"

namespace orvane::spec {
namespace {

// Every failure gets a "value" parameter; callers may add more, as the endpoint name rule adds
// "min".
FieldFailure failure(std::string code, std::string message, ParamValue value) {
  FieldFailure f{std::move(code), std::move(message), {}};
  f.params.emplace("value", std::move(value));
  return f;
}

ParamValue text_value(std::string_view text) { return ParamValue{std::string(text)}; }

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// True when some character of the UTF-8 text is not white space; a malformed byte counts as such.
bool has_visible_character(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4;
    // a continuation byte or 0xf8 and above gives 0.
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xe ? 3 : (byte >> 3) == 0x1e ? 4 : 0;
    // A malformed or truncated sequence counts as visible, so such a name is not reported as
    // empty.
    if (length == 0 || i + length > text.size()) return true;
    // 0x7f >> length keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07
    // for four.
    char32_t c = length == 1 ? byte : byte & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return true;
      c = (c << 6) | (next & 0x3f);
    }
    if (!is_white_space(c)) return true;
    i += length;
  }
  return false;
}

std::optional<FieldFailure> validate_version(std::string_view version) {
  // Exact and case-sensitive: "V1" and "v1 " fail.
  if (version == "v1") return std::nullopt;
  return failure("invalid_version", "version must be 'v1', found '" + std::string(version) + "'",
                 text_value(version));
}

std::optional<FieldFailure> validate_scale(const ScaleSpec& scale) {
  const auto* adaptive = std::get_if<ScaleSpec::Adaptive>(&scale.variant);
  // Only the adaptive mode is checked, and min equal to max passes.
  if (adaptive == nullptr || adaptive->min <= adaptive->max) return std::nullopt;
  // An unset target becomes an empty ParamValue, so the record always has all three keys.
  auto optional_number = [](const auto& value) { return value ? ParamValue{std::uint64_t{*value}} : ParamValue{}; };
  const ScaleTargets& t = adaptive->targets;
  ParamValue::Map targets{
      {"cpu", optional_number(t.cpu)}, {"memory", optional_number(t.memory)}, {"rps", optional_number(t.rps)}};
  ParamValue::Map record{
      {"mode", text_value("adaptive")},
      {"min", ParamValue{std::uint64_t{adaptive->min}}},
      {"max", ParamValue{std::uint64_t{adaptive->max}}},
      {"cooldown", adaptive->cooldown ? text_value(duration_to_text(*adaptive->cooldown)) : ParamValue{}},
      {"targets", ParamValue{std::move(targets)}},
  };
  return failure("invalid_scale_range",
                 "scale min (" + std::to_string(adaptive->min) + ") cannot be greater than max (" +
                     std::to_string(adaptive->max) + ")",
                 ParamValue{std::move(record)});
}

// Declared ahead because render_node and render_entry call each other.
void render_entry(const FieldFailures::Entry& entry, const std::string& path, std::string& out);

void render_node(const FieldFailures& node, const std::string& path, std::string& out) {
  for (const auto& [key, entry] : node.entries()) render_entry(entry, path + "." + key, out);
}

void render_entry(const FieldFailures::Entry& entry, const std::string& path, std::string& out) {
  if (const auto* fields = std::get_if<FieldFailures::Entry::Fields>(&entry.value)) {
    // Each failure list becomes one line, with lines separated by newlines and messages by ", ",
    // as in "services[0].image.name: image name cannot be empty".
    if (!out.empty()) out += '\n';
    out += path;
    out += ": ";
    for (std::size_t i = 0; i < fields->size(); ++i) {
      if (i != 0) out += ", ";
      out += (*fields)[i].message;
    }
  } else if (const auto* record = std::get_if<FieldFailures>(&entry.value)) {
    render_node(*record, path, out);
  } else {
    for (const auto& [index, element] : std::get<FieldFailures::Entry::Elements>(entry.value)) {
      render_node(element, path + "[" + std::to_string(index) + "]", out);
    }
  }
}

}  // namespace

FieldFailures::Entry& FieldFailures::entry(std::string_view key) {
  // Linear search keeps keys in the order they were first touched, which is the order render
  // prints them.
  for (auto& [name, entry] : entries_) {
    if (name == key) return entry;
  }
  return entries_.emplace_back(std::string(key), Entry{}).second;
}

void FieldFailures::add(std::string_view key, FieldFailure failure) {
  Entry& e = entry(key);
  // Adding a failure where a record or elements sit replaces them with a fresh list.
  if (!std::holds_alternative<Entry::Fields>(e.value)) e.value = Entry::Fields{};
  std::get<Entry::Fields>(e.value).push_back(std::move(failure));
}

void FieldFailures::add_record(std::string_view key, FieldFailures record) {
  // An empty child is dropped, so a clean field leaves no key behind.
  if (record.empty()) return;
  entry(key).value = std::move(record);
}

void FieldFailures::add_element(std::string_view key, std::size_t index, FieldFailures element) {
  if (element.empty()) return;
  Entry& e = entry(key);
  if (!std::holds_alternative<Entry::Elements>(e.value)) e.value = Entry::Elements{};
  // A second element at the same index replaces the first.
  std::get<Entry::Elements>(e.value).insert_or_assign(index, std::move(element));
}

std::string FieldFailures::render() const {
  std::string out;
  for (const auto& [key, entry] : entries_) render_entry(entry, key, out);
  return out;
}

std::optional<FieldFailure> validate_deployment_name(std::string_view name) {
  auto refuse = [&](std::string message) { return failure("invalid_deployment_name", message, text_value(name)); };
  // Length is counted in bytes.
  if (name.size() < 3 || name.size() > 63) return refuse("deployment name must be 3-63 characters");
  // Only the first character is held to alphanumeric, so a name may end with a hyphen.
  if (!is_ascii_alphanumeric(name.front())) return refuse("deployment name must start with alphanumeric character");
  for (char c : name) {
    if (!is_ascii_alphanumeric(c) && c != '-') {
      return refuse("deployment name can only contain alphanumeric characters and hyphens");
    }
  }
  return std::nullopt;
}

std::optional<FieldFailure> validate_memory_format(std::string_view memory) {
  auto refuse = [&](std::string message) { return failure("invalid_memory_format", message, text_value(memory)); };
  // Suffixes are case-sensitive, so "512M", "1G" and "1mi" are refused.
  bool suffixed = memory.ends_with("Ki") || memory.ends_with("Mi") || memory.ends_with("Gi") || memory.ends_with("Ti");
  if (!suffixed) return refuse("invalid memory format: '" + std::string(memory) + "' (use Ki, Mi, Gi, or Ti suffix)");
  std::string_view number = memory.substr(0, memory.size() - 2);
  // One leading plus is accepted ("+512Mi"); a minus sign fails below as a non-digit.
  if (number.starts_with('+')) number.remove_prefix(1);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  bool fits = !number.empty();
  for (char c : number) {
    if (c < '0' || c > '9') {
      fits = false;
      break;
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) {
      fits = false;
      break;
    }
    value = value * 10 + digit;
  }
  // Refuses non-digits, overflow, zero ("0Mi") and a bare suffix such as "Mi", whose number is
  // empty.
  if (!fits || value == 0) return refuse("invalid memory format: '" + std::string(memory) + "'");
  return std::nullopt;
}

std::optional<FieldFailure> validate_cron_schedule(std::string_view schedule) {
  std::string problem;
  if (CronSchedule::parse(schedule, problem)) return std::nullopt;
  return failure("invalid_cron_schedule", "invalid cron schedule '" + std::string(schedule) + "': " + problem,
                 text_value(schedule));
}

FieldFailures validate_fields(const DeploymentSpec& deployment) {
  FieldFailures failures;
  if (auto f = validate_version(deployment.version)) failures.add("version", std::move(*f));
  if (auto f = validate_deployment_name(deployment.deployment)) failures.add("deployment", std::move(*f));
  // The element index is the position of the service in the iteration order of services, not its
  // name.
  std::size_t index = 0;
  for (const auto& [name, service] : deployment.services) {
    failures.add_element("services", index++, validate_fields(service));
  }
  return failures;
}

FieldFailures validate_fields(const ServiceSpec& service) {
  FieldFailures failures;
  if (service.schedule) {
    if (auto f = validate_cron_schedule(*service.schedule)) failures.add("schedule", std::move(*f));
  }
  failures.add_record("image", validate_fields(service.image));
  failures.add_record("resources", validate_fields(service.resources));
  for (std::size_t i = 0; i < service.endpoints.size(); ++i) {
    failures.add_element("endpoints", i, validate_fields(service.endpoints[i]));
  }
  if (auto f = validate_scale(service.scale)) failures.add("scale", std::move(*f));
  return failures;
}

FieldFailures validate_fields(const ImageSpec& image) {
  FieldFailures failures;
  // A name made only of white space fails as well as an empty one.
  if (!has_visible_character(image.name)) {
    failures.add("name", failure("empty_image_name", "image name cannot be empty", text_value(image.name)));
  }
  return failures;
}

FieldFailures validate_fields(const ResourcesSpec& resources) {
  FieldFailures failures;
  // Written as !(cpu > 0) so that NaN, for which cpu <= 0 is false, is also refused.
  if (resources.cpu && !(*resources.cpu > 0)) {
    failures.add("cpu", failure("invalid_cpu", "CPU limit must be > 0, found " + decimal_text(*resources.cpu),
                                // A number that is not finite has no JSON form.
                                std::isfinite(*resources.cpu) ? ParamValue{*resources.cpu} : ParamValue{}));
  }
  if (resources.memory) {
    if (auto f = validate_memory_format(*resources.memory)) failures.add("memory", std::move(*f));
  }
  return failures;
}

FieldFailures validate_fields(const EndpointSpec& endpoint) {
  FieldFailures failures;
  // Only an empty name fails here; white space alone passes.
  if (endpoint.name.empty()) {
    FieldFailure f = failure("length", "endpoint name cannot be empty", text_value(endpoint.name));
    f.params.emplace("min", ParamValue{std::uint64_t{1}});
    failures.add("name", std::move(f));
  }
  // Only zero is checked here.
  if (endpoint.port == 0) {
    failures.add("port", failure("invalid_port", "port must be between 1-65535",
                                 ParamValue{std::uint64_t{endpoint.port}}));
  }
  return failures;
}

}  // namespace orvane::spec
