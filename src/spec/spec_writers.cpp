// The one rule set by which both text forms write a specification: every record's keys in
// declaration order, which keys are left out when absent or empty, null for every other absent
// value, enumeration values by name, tagged records with their tag key first, durations as text,
// and user-keyed maps in their iteration order. W is JsonWriter or YamlWriter.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane/spec/json_writer.h"
#include "orvane/spec/records.h"
#include "orvane/spec/yaml_writer.h"

namespace orvane::spec {
namespace {

template <class W>
void emit(W& w, const std::string& text);
template <class W>
void emit(W& w, bool value);
template <class W, std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
void emit(W& w, T value);
template <class W>
void emit(W& w, double value);
template <class W, class E>
  requires std::is_enum_v<E>
void emit(W& w, E value);
template <class W>
void emit(W& w, Duration value);
template <class W, class T>
void emit(W& w, const std::optional<T>& value);
template <class W, class T>
void emit(W& w, const std::vector<T>& list);
template <class W, class V>
void emit(W& w, const std::unordered_map<std::string, V>& map);
template <class W>
void emit(W& w, const ParamValue& value);
template <class W>
void emit(W& w, const ImageSpec& image);
template <class W>
void emit(W& w, const ResourcesSpec& resources);
template <class W>
void emit(W& w, const CommandSpec& command);
template <class W>
void emit(W& w, const OverlaySettings& settings);
template <class W>
void emit(W& w, const NetworkSpec& network);
template <class W>
void emit(W& w, const EndpointSpec& endpoint);
template <class W>
void emit(W& w, const ScaleSpec& scale);
template <class W>
void emit(W& w, const ScaleTargets& targets);
template <class W>
void emit(W& w, const DependsSpec& depends);
template <class W>
void emit(W& w, const HealthSpec& health);
template <class W>
void emit(W& w, const HealthCheck& check);
template <class W>
void emit(W& w, const InitStep& step);
template <class W>
void emit(W& w, const DeviceSpec& device);
template <class W>
void emit(W& w, const StorageSpec& storage);
template <class W>
void emit(W& w, const ServiceSpec& service);
template <class W>
void emit(W& w, const DeploymentSpec& spec);

template <class W, class T>
void entry(W& w, std::string_view key, const T& value) {
  w.key(key);
  emit(w, value);
}

// The tag key of a tagged record and the variant's tag value.
template <class W>
void tag(W& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

// The keys an optional value leaves out when it is absent.
template <class W, class T>
void entry_if(W& w, std::string_view key, const std::optional<T>& value) {
  if (value) entry(w, key, *value);
}

template <class W>
void emit(W& w, const std::string& text) {
  w.string(text);
}

template <class W>
void emit(W& w, bool value) {
  w.boolean(value);
}

template <class W, std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
void emit(W& w, T value) {
  w.unsigned_integer(value);
}

template <class W>
void emit(W& w, double value) {
  w.floating(value);
}

template <class W, class E>
  requires std::is_enum_v<E>
void emit(W& w, E value) {
  w.string(to_string(value));
}

template <class W>
void emit(W& w, Duration value) {
  w.string(duration_to_text(value));
}

template <class W, class T>
void emit(W& w, const std::optional<T>& value) {
  if (value) {
    emit(w, *value);
  } else {
    w.null();
  }
}

template <class W, class T>
void emit(W& w, const std::vector<T>& list) {
  w.begin_sequence();
  for (const T& item : list) emit(w, item);
  w.end_sequence();
}

template <class W, class V>
void emit(W& w, const std::unordered_map<std::string, V>& map) {
  w.begin_mapping();
  for (const auto& [key, value] : map) entry(w, key, value);
  w.end_mapping();
}

template <class W>
void emit(W& w, const ParamValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.null();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.signed_integer(v);
        } else if constexpr (std::is_same_v<T, ParamValue::Map>) {
          w.begin_mapping();
          for (const auto& [key, item] : v) entry(w, key, item);
          w.end_mapping();
        } else {
          emit(w, v);
        }
      },
      value.value);
}

template <class W>
void emit(W& w, const ImageSpec& image) {
  w.begin_mapping();
  entry(w, "name", image.name);
  entry(w, "pull_policy", image.pull_policy);
  w.end_mapping();
}

template <class W>
void emit(W& w, const ResourcesSpec& resources) {
  w.begin_mapping();
  entry(w, "cpu", resources.cpu);
  entry(w, "memory", resources.memory);
  w.end_mapping();
}

template <class W>
void emit(W& w, const CommandSpec& command) {
  w.begin_mapping();
  entry_if(w, "entrypoint", command.entrypoint);
  entry_if(w, "args", command.args);
  entry_if(w, "workdir", command.workdir);
  w.end_mapping();
}

template <class W>
void emit(W& w, const OverlaySettings& settings) {
  w.begin_mapping();
  entry(w, "enabled", settings.enabled);
  entry(w, "encrypted", settings.encrypted);
  entry(w, "isolated", settings.isolated);
  w.end_mapping();
}

template <class W>
void emit(W& w, const NetworkSpec& network) {
  w.begin_mapping();
  w.key("overlays");
  w.begin_mapping();
  entry(w, "service", network.overlays.service);
  entry(w, "global", network.overlays.global);
  w.end_mapping();
  w.key("join");
  w.begin_mapping();
  entry(w, "mode", network.join.mode);
  entry(w, "scope", network.join.scope);
  w.end_mapping();
  w.end_mapping();
}

template <class W>
void emit(W& w, const EndpointSpec& endpoint) {
  w.begin_mapping();
  entry(w, "name", endpoint.name);
  entry(w, "protocol", endpoint.protocol);
  entry(w, "port", endpoint.port);
  entry(w, "path", endpoint.path);
  entry(w, "expose", endpoint.expose);
  w.end_mapping();
}

template <class W>
void emit(W& w, const ScaleTargets& targets) {
  w.begin_mapping();
  entry(w, "cpu", targets.cpu);
  entry(w, "memory", targets.memory);
  entry(w, "rps", targets.rps);
  w.end_mapping();
}

template <class W>
void emit(W& w, const ScaleSpec& scale) {
  w.begin_mapping();
  if (const auto* adaptive = std::get_if<ScaleSpec::Adaptive>(&scale.variant)) {
    tag(w, "mode", "adaptive");
    entry(w, "min", adaptive->min);
    entry(w, "max", adaptive->max);
    entry(w, "cooldown", adaptive->cooldown);
    entry(w, "targets", adaptive->targets);
  } else if (const auto* fixed = std::get_if<ScaleSpec::Fixed>(&scale.variant)) {
    tag(w, "mode", "fixed");
    entry(w, "replicas", fixed->replicas);
  } else {
    tag(w, "mode", "manual");
  }
  w.end_mapping();
}

template <class W>
void emit(W& w, const DependsSpec& depends) {
  w.begin_mapping();
  entry(w, "service", depends.service);
  entry(w, "condition", depends.condition);
  entry(w, "timeout", depends.timeout);
  entry(w, "on_timeout", depends.on_timeout);
  w.end_mapping();
}

template <class W>
void emit(W& w, const HealthCheck& check) {
  w.begin_mapping();
  if (const auto* tcp = std::get_if<HealthCheck::Tcp>(&check.variant)) {
    tag(w, "type", "tcp");
    entry(w, "port", tcp->port);
  } else if (const auto* http = std::get_if<HealthCheck::Http>(&check.variant)) {
    tag(w, "type", "http");
    entry(w, "url", http->url);
    entry(w, "expect_status", http->expect_status);
  } else {
    tag(w, "type", "command");
    entry(w, "command", std::get<HealthCheck::Command>(check.variant).command);
  }
  w.end_mapping();
}

template <class W>
void emit(W& w, const HealthSpec& health) {
  w.begin_mapping();
  entry(w, "start_grace", health.start_grace);
  entry(w, "interval", health.interval);
  entry(w, "timeout", health.timeout);
  entry(w, "retries", health.retries);
  entry(w, "check", health.check);
  w.end_mapping();
}

template <class W>
void emit(W& w, const InitStep& step) {
  w.begin_mapping();
  entry(w, "id", step.id);
  entry(w, "uses", step.uses);
  entry(w, "with", step.with);
  entry(w, "retry", step.retry);
  entry(w, "timeout", step.timeout);
  entry(w, "on_failure", step.on_failure);
  w.end_mapping();
}

template <class W>
void emit(W& w, const DeviceSpec& device) {
  w.begin_mapping();
  entry(w, "path", device.path);
  entry(w, "read", device.read);
  entry(w, "write", device.write);
  entry(w, "mknod", device.mknod);
  w.end_mapping();
}

template <class W>
void emit(W& w, const StorageSpec& storage) {
  w.begin_mapping();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, StorageSpec::Bind>) {
          tag(w, "type", "bind");
          entry(w, "source", v.source);
          entry(w, "target", v.target);
          entry(w, "readonly", v.readonly);
        } else if constexpr (std::is_same_v<T, StorageSpec::Named>) {
          tag(w, "type", "named");
          entry(w, "name", v.name);
          entry(w, "target", v.target);
          entry(w, "readonly", v.readonly);
          entry(w, "tier", v.tier);
        } else if constexpr (std::is_same_v<T, StorageSpec::Anonymous>) {
          tag(w, "type", "anonymous");
          entry(w, "target", v.target);
          entry(w, "tier", v.tier);
        } else if constexpr (std::is_same_v<T, StorageSpec::Tmpfs>) {
          tag(w, "type", "tmpfs");
          entry(w, "target", v.target);
          entry(w, "size", v.size);
          entry(w, "mode", v.mode);
        } else {
          tag(w, "type", "s3");
          entry(w, "bucket", v.bucket);
          entry(w, "prefix", v.prefix);
          entry(w, "target", v.target);
          entry(w, "readonly", v.readonly);
          entry(w, "endpoint", v.endpoint);
          entry(w, "credentials", v.credentials);
        }
      },
      storage.variant);
  w.end_mapping();
}

template <class W>
void emit(W& w, const ServiceSpec& service) {
  w.begin_mapping();
  entry(w, "rtype", service.rtype);
  entry_if(w, "schedule", service.schedule);
  entry(w, "image", service.image);
  entry(w, "resources", service.resources);
  entry(w, "env", service.env);
  entry(w, "command", service.command);
  entry(w, "network", service.network);
  entry(w, "endpoints", service.endpoints);
  entry(w, "scale", service.scale);
  entry(w, "depends", service.depends);
  entry(w, "health", service.health);
  w.key("init");
  w.begin_mapping();
  entry(w, "steps", service.init.steps);
  w.end_mapping();
  w.key("errors");
  w.begin_mapping();
  w.key("on_init_failure");
  w.begin_mapping();
  entry(w, "action", service.errors.on_init_failure.action);
  w.end_mapping();
  w.key("on_panic");
  w.begin_mapping();
  entry(w, "action", service.errors.on_panic.action);
  w.end_mapping();
  w.end_mapping();
  entry(w, "devices", service.devices);
  if (!service.storage.empty()) entry(w, "storage", service.storage);
  entry(w, "capabilities", service.capabilities);
  entry(w, "privileged", service.privileged);
  entry(w, "node_mode", service.node_mode);
  if (service.node_selector) {
    w.key("node_selector");
    w.begin_mapping();
    if (!service.node_selector->labels.empty()) entry(w, "labels", service.node_selector->labels);
    if (!service.node_selector->prefer_labels.empty()) {
      entry(w, "prefer_labels", service.node_selector->prefer_labels);
    }
    w.end_mapping();
  }
  w.end_mapping();
}

template <class W>
void emit(W& w, const DeploymentSpec& spec) {
  w.begin_mapping();
  entry(w, "version", spec.version);
  entry(w, "deployment", spec.deployment);
  w.key("services");
  w.begin_mapping();
  for (const auto& [name, service] : spec.services) entry(w, name, service);
  w.end_mapping();
  w.end_mapping();
}

}  // namespace

void serialize_json(const ServiceSpec& service, JsonWriter& writer) { emit(writer, service); }

void serialize_yaml(const ServiceSpec& service, YamlWriter& writer) { emit(writer, service); }

std::string to_json_pretty(const DeploymentSpec& spec) {
  JsonWriter writer;
  emit(writer, spec);
  return writer.text();
}

std::string to_yaml_string(const DeploymentSpec& spec) {
  YamlWriter writer;
  emit(writer, spec);
  return writer.text();
}

}  // namespace orvane::spec
