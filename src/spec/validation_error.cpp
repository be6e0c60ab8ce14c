/*
 * Renders validation errors in two forms: a human message per kind through text_of, and a debug
 * form through debug_of that writes the kind's name and fields as a record. Both are chosen by
 * std::visit over the kind's variant, so every alternative needs an overload of each function for
 * the code to compile. ValidationError joins the human message with its path and keeps it both as
 * the runtime_error text and in text_; debug_text wraps the kind's debug form together with the
 * quoted path.
 */
#include "orvane/spec/validation_error.h"

#include "message_forms.h"

namespace orvane::spec {
namespace {

using K = ValidationErrorKind;

// Human messages wrap values in plain single quotes; the debug forms use quoted from
// message_forms.h instead.
std::string q(const std::string& text) { return "'" + text + "'"; }

std::string text_of(const K::InvalidVersion& k) { return "invalid version (found: " + k.found + ")"; }
std::string text_of(const K::EmptyDeploymentName&) { return "deployment name is empty"; }
std::string text_of(const K::EmptyServiceName&) { return "service name is empty"; }
std::string text_of(const K::EmptyImageName&) { return "image name is empty"; }
// The port is printed as stored, so port 0 gives "port 0 is out of valid range (1-65535)".
std::string text_of(const K::InvalidPort& k) {
  return "port " + std::to_string(k.port) + " is out of valid range (1-65535)";
}
// The CPU value goes through decimal_text, the same helper the debug form uses, so both forms show
// the same number.
std::string text_of(const K::InvalidCpu& k) { return "CPU limit " + decimal_text(k.cpu) + " is invalid (must be > 0)"; }
std::string text_of(const K::InvalidMemoryFormat& k) { return "memory format " + q(k.value) + " is invalid"; }
std::string text_of(const K::InvalidDuration& k) { return "duration format " + q(k.value) + " is invalid"; }
std::string text_of(const K::DuplicateEndpoint& k) { return "duplicate endpoint " + q(k.name); }
std::string text_of(const K::UnknownInitAction& k) { return "unknown init action " + q(k.action); }
std::string text_of(const K::UnknownDependency& k) { return "dependency references unknown service " + q(k.service); }
std::string text_of(const K::CircularDependency& k) {
  return "circular dependency detected: " + q(k.service) + " depends on " + q(k.depends_on);
}
std::string text_of(const K::InvalidScaleRange& k) {
  // For min 5 and max 2 this gives "invalid scale range: min 5 > max 2".
  return "invalid scale range: min " + std::to_string(k.min) + " > max " + std::to_string(k.max);
}
std::string text_of(const K::EmptyScaleTargets&) { return "scale targets are empty in adaptive mode"; }
std::string text_of(const K::InvalidEnvVar& k) { return "invalid environment variable name " + q(k.name); }
std::string text_of(const K::InvalidCronSchedule& k) {
  return "invalid cron schedule " + q(k.schedule) + ": " + k.reason;
}
std::string text_of(const K::ScheduleOnlyForCron&) { return "schedule field is only valid for rtype: cron"; }
std::string text_of(const K::CronRequiresSchedule&) { return "rtype: cron requires a schedule field"; }
std::string text_of(const K::Generic& k) { return k.message; }
std::string text_of(const K::InsufficientNodes& k) {
  // For required 3, available 1 and message "x" this gives "insufficient nodes: need 3 but only 1
  // available - x".
  return "insufficient nodes: need " + std::to_string(k.required) + " but only " + std::to_string(k.available) +
         " available - " + k.message;
}

// "Name { a: 1, b: \"x\" }" from the name and already written fields.
std::string record(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string out(name);
  // With no fields only the name is left, so record("X", {}) is just "X"; kinds without fields
  // return their name directly and do not call this.
  if (fields.size() == 0) return out;
  out += " { ";
  // The separator goes before every field but the first, so record("InvalidPort", {{"port", "0"}})
  // gives "InvalidPort { port: 0 }".
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out += key;
    out += ": ";
    out += value;
  }
  return out + " }";
}

// String fields go through quoted, while numbers are written bare, as in "InvalidScaleRange { min:
// 5, max: 2 }".
std::string debug_of(const K::InvalidVersion& k) { return record("InvalidVersion", {{"found", quoted(k.found)}}); }
std::string debug_of(const K::EmptyDeploymentName&) { return "EmptyDeploymentName"; }
std::string debug_of(const K::EmptyServiceName&) { return "EmptyServiceName"; }
std::string debug_of(const K::EmptyImageName&) { return "EmptyImageName"; }
std::string debug_of(const K::InvalidPort& k) { return record("InvalidPort", {{"port", std::to_string(k.port)}}); }
std::string debug_of(const K::InvalidCpu& k) { return record("InvalidCpu", {{"cpu", decimal_text(k.cpu)}}); }
std::string debug_of(const K::InvalidMemoryFormat& k) {
  return record("InvalidMemoryFormat", {{"value", quoted(k.value)}});
}
std::string debug_of(const K::InvalidDuration& k) { return record("InvalidDuration", {{"value", quoted(k.value)}}); }
std::string debug_of(const K::DuplicateEndpoint& k) { return record("DuplicateEndpoint", {{"name", quoted(k.name)}}); }
std::string debug_of(const K::UnknownInitAction& k) {
  return record("UnknownInitAction", {{"action", quoted(k.action)}});
}
std::string debug_of(const K::UnknownDependency& k) {
  return record("UnknownDependency", {{"service", quoted(k.service)}});
}
std::string debug_of(const K::CircularDependency& k) {
  return record("CircularDependency", {{"service", quoted(k.service)}, {"depends_on", quoted(k.depends_on)}});
}
std::string debug_of(const K::InvalidScaleRange& k) {
  return record("InvalidScaleRange", {{"min", std::to_string(k.min)}, {"max", std::to_string(k.max)}});
}
std::string debug_of(const K::EmptyScaleTargets&) { return "EmptyScaleTargets"; }
std::string debug_of(const K::InvalidEnvVar& k) { return record("InvalidEnvVar", {{"name", quoted(k.name)}}); }
std::string debug_of(const K::InvalidCronSchedule& k) {
  return record("InvalidCronSchedule", {{"schedule", quoted(k.schedule)}, {"reason", quoted(k.reason)}});
}
std::string debug_of(const K::ScheduleOnlyForCron&) { return "ScheduleOnlyForCron"; }
std::string debug_of(const K::CronRequiresSchedule&) { return "CronRequiresSchedule"; }
std::string debug_of(const K::Generic& k) { return record("Generic", {{"message", quoted(k.message)}}); }
std::string debug_of(const K::InsufficientNodes& k) {
  return record("InsufficientNodes", {{"required", std::to_string(k.required)},
                                      {"available", std::to_string(k.available)},
                                      {"message", quoted(k.message)}});
}

}  // namespace

std::string to_string(const ValidationErrorKind& kind) {
  // The lambda picks the text_of overload for whichever kind the variant holds.
  return std::visit([](const auto& k) { return text_of(k); }, kind.variant);
}

std::string debug_text(const ValidationErrorKind& kind) {
  return std::visit([](const auto& k) { return debug_of(k); }, kind.variant);
}

namespace {
// An empty path adds nothing; otherwise a message ends like "deployment name is empty at x".
std::string message_of(const ValidationErrorKind& kind, const std::string& path) {
  return path.empty() ? to_string(kind) : to_string(kind) + " at " + path;
}
}  // namespace

// message_of runs twice on the parameters before they are moved, which depends on text_ being
// initialized before kind_ and path_ take them.
ValidationError::ValidationError(ValidationErrorKind kind, std::string path)
    : std::runtime_error(message_of(kind, path)),
      text_(message_of(kind, path)),
      kind_(std::move(kind)),
      path_(std::move(path)) {}

std::string debug_text(const ValidationError& error) {
  // A plain kind gives "ValidationError { kind: EmptyServiceName, path: ... }" with the path
  // quoted.
  return "ValidationError { kind: " + debug_text(error.kind()) + ", path: " + quoted(error.path()) + " }";
}

}  // namespace orvane::spec
