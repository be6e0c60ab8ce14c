#pragma once
// The records of a deployment specification, with every default as its member initialiser: a
// record built by default is what reading gives for a record written with no keys. Plain values,
// built once by a reader and not changed afterwards.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/spec/duration.h"
#include "orvane/spec/enums.h"
#include "orvane/spec/param_value.h"
#include "orvane/spec/storage.h"

namespace orvane::spec {

// Unordered: nothing may rely on the order of iteration.
using StringMap = std::unordered_map<std::string, std::string>;

struct ImageSpec {
  std::string name;  // required
  PullPolicy pull_policy = PullPolicy::IfNotPresent;
  bool operator==(const ImageSpec&) const = default;
};

struct ResourcesSpec {
  std::optional<double> cpu;
  std::optional<std::string> memory;
  bool operator==(const ResourcesSpec&) const = default;
};

// A present empty list is kept apart from an absent one.
struct CommandSpec {
  std::optional<std::vector<std::string>> entrypoint;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> workdir;
  bool operator==(const CommandSpec&) const = default;
};

struct DeviceSpec {
  std::string path;  // required
  bool read = true;
  bool write = true;
  bool mknod = false;
  bool operator==(const DeviceSpec&) const = default;
};

struct NodeSelector {
  StringMap labels;
  StringMap prefer_labels;
  bool operator==(const NodeSelector&) const = default;
};

struct OverlaySettings {
  bool enabled = true;
  bool encrypted = true;
  bool isolated = false;
  bool operator==(const OverlaySettings&) const = default;
};

// An overlay left out of a given overlays record is all off, not the per-key defaults.
struct OverlayConfig {
  OverlaySettings service{false, false, false};
  OverlaySettings global{false, false, false};
  bool operator==(const OverlayConfig&) const = default;
};

struct JoinPolicy {
  JoinMode mode = JoinMode::Token;
  JoinScope scope = JoinScope::Service;
  bool operator==(const JoinPolicy&) const = default;
};

struct NetworkSpec {
  OverlayConfig overlays{{true, true, true}, {true, true, false}};
  JoinPolicy join;
  bool operator==(const NetworkSpec&) const = default;
};

struct EndpointSpec {
  std::string name;                     // required
  Protocol protocol = Protocol::Http;   // required
  std::uint16_t port = 0;               // required
  std::optional<std::string> path;
  ExposeType expose = ExposeType::Internal;
  bool operator==(const EndpointSpec&) const = default;
};

struct ScaleTargets {
  std::optional<std::uint8_t> cpu;     // percent
  std::optional<std::uint8_t> memory;  // percent
  std::optional<std::uint32_t> rps;    // per replica
  bool operator==(const ScaleTargets&) const = default;
};

struct ScaleAdaptive {
  std::uint32_t min = 0;  // required
  std::uint32_t max = 0;  // required
  std::optional<Duration> cooldown;
  ScaleTargets targets;
  bool operator==(const ScaleAdaptive&) const = default;
};
struct ScaleFixed {
  std::uint32_t replicas = 0;  // required
  bool operator==(const ScaleFixed&) const = default;
};
struct ScaleManual {
  bool operator==(const ScaleManual&) const = default;
};

// Tagged by `mode`. A service without `scale` is adaptive from 1 to 10 with a 30 s cooldown.
struct ScaleSpec {
  using Adaptive = ScaleAdaptive;
  using Fixed = ScaleFixed;
  using Manual = ScaleManual;
  std::variant<Adaptive, Fixed, Manual> variant = Adaptive{1, 10, Duration{30, 0}, {}};
  bool operator==(const ScaleSpec&) const = default;
};

// "Adaptive { min: 1, max: 10, cooldown: Some(30s), targets: ScaleTargets { cpu: Some(70), ... } }",
// "Fixed { replicas: 3 }", "Manual": the form logs show.
std::string debug_text(const ScaleSpec& scale);

struct HealthTcp {
  std::uint16_t port = 0;  // required
  bool operator==(const HealthTcp&) const = default;
};
struct HealthHttp {
  std::string url;  // required
  std::uint16_t expect_status = 200;
  bool operator==(const HealthHttp&) const = default;
};
struct HealthCommand {
  std::string command;  // required
  bool operator==(const HealthCommand&) const = default;
};

// Tagged by `type`. The default, a tcp check of port 0, is a check like any other.
struct HealthCheck {
  using Tcp = HealthTcp;
  using Http = HealthHttp;
  using Command = HealthCommand;
  std::variant<Tcp, Http, Command> variant;
  bool operator==(const HealthCheck&) const = default;
};

struct HealthSpec {
  std::optional<Duration> start_grace;
  std::optional<Duration> interval;
  std::optional<Duration> timeout;
  std::uint32_t retries = 3;
  HealthCheck check;  // required when `health` is given
  bool operator==(const HealthSpec&) const = default;
};

struct DependsSpec {
  std::string service;  // required
  DependencyCondition condition = DependencyCondition::Healthy;
  std::optional<Duration> timeout = Duration{300, 0};  // null gives no timeout at all
  TimeoutAction on_timeout = TimeoutAction::Fail;
  bool operator==(const DependsSpec&) const = default;
};

struct InitStep {
  std::string id;    // required
  std::string uses;  // required
  std::unordered_map<std::string, ParamValue> with;  // unordered
  std::optional<std::uint32_t> retry;
  std::optional<Duration> timeout;
  FailureAction on_failure = FailureAction::Fail;
  bool operator==(const InitStep&) const = default;
};

struct InitSpec {
  std::vector<InitStep> steps;
  bool operator==(const InitSpec&) const = default;
};

struct InitFailurePolicy {
  InitFailureAction action = InitFailureAction::Fail;
  bool operator==(const InitFailurePolicy&) const = default;
};
struct PanicPolicy {
  PanicAction action = PanicAction::Restart;
  bool operator==(const PanicPolicy&) const = default;
};
struct ErrorsSpec {
  InitFailurePolicy on_init_failure;
  PanicPolicy on_panic;
  bool operator==(const ErrorsSpec&) const = default;
};

struct ServiceSpec {
  ResourceType rtype = ResourceType::Service;
  std::optional<std::string> schedule;
  ImageSpec image;  // required
  ResourcesSpec resources;
  StringMap env;
  CommandSpec command;
  NetworkSpec network;
  std::vector<EndpointSpec> endpoints;
  ScaleSpec scale;
  std::vector<DependsSpec> depends;
  HealthSpec health;
  InitSpec init;
  ErrorsSpec errors;
  std::vector<DeviceSpec> devices;
  std::vector<StorageSpec> storage;
  std::vector<std::string> capabilities;
  bool privileged = false;
  NodeMode node_mode = NodeMode::Shared;
  std::optional<NodeSelector> node_selector;
  bool operator==(const ServiceSpec&) const = default;
};

// The services of a deployment in document order, so that every report and dump is stable.
// A name given again replaces the earlier service in its place.
class ServiceMap {
 public:
  using value_type = std::pair<std::string, ServiceSpec>;

  void insert_or_assign(std::string name, ServiceSpec service);
  const ServiceSpec* find(std::string_view name) const;  // nullptr when absent
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<value_type>::const_iterator begin() const { return entries_.begin(); }
  std::vector<value_type>::const_iterator end() const { return entries_.end(); }
  bool operator==(const ServiceMap& other) const { return entries_ == other.entries_; }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::vector<value_type> entries_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

struct DeploymentSpec {
  std::string version;     // required
  std::string deployment;  // required
  ServiceMap services;
  bool operator==(const DeploymentSpec&) const = default;
};

}  // namespace orvane::spec
