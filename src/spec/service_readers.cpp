// Descriptions of the untagged records of a specification, keys in declaration order.
#include "spec_readers.h"

namespace orvane::spec {

// Each describe overload is chosen by its std::type_identity tag, so no object is needed. The
// static constexpr table is built once, and the returned reference stays valid for the life of the
// program.
const RecordDescription<DeploymentSpec>& describe(std::type_identity<DeploymentSpec>) {
  static constexpr Field<DeploymentSpec> fields[] = {
      field<&DeploymentSpec::version>("version", kRequired),
      field<&DeploymentSpec::deployment>("deployment", kRequired),
      field<&DeploymentSpec::services>("services"),
  };
  static constexpr RecordDescription<DeploymentSpec> description{"struct DeploymentSpec", fields};
  return description;
}

const RecordDescription<ServiceSpec>& describe(std::type_identity<ServiceSpec>) {
  // The entries follow the member declaration order. Only image carries kRequired, while schedule,
  // storage and node_selector carry kOmitEmpty.
  static constexpr Field<ServiceSpec> fields[] = {
      field<&ServiceSpec::rtype>("rtype"),
      field<&ServiceSpec::schedule>("schedule", kOmitEmpty),
      field<&ServiceSpec::image>("image", kRequired),
      field<&ServiceSpec::resources>("resources"),
      field<&ServiceSpec::env>("env"),
      field<&ServiceSpec::command>("command"),
      field<&ServiceSpec::network>("network"),
      field<&ServiceSpec::endpoints>("endpoints"),
      field<&ServiceSpec::scale>("scale"),
      field<&ServiceSpec::depends>("depends"),
      field<&ServiceSpec::health>("health"),
      field<&ServiceSpec::init>("init"),
      field<&ServiceSpec::errors>("errors"),
      field<&ServiceSpec::devices>("devices"),
      field<&ServiceSpec::storage>("storage", kOmitEmpty),
      field<&ServiceSpec::capabilities>("capabilities"),
      field<&ServiceSpec::privileged>("privileged"),
      field<&ServiceSpec::node_mode>("node_mode"),
      field<&ServiceSpec::node_selector>("node_selector", kOmitEmpty),
  };
  static constexpr RecordDescription<ServiceSpec> description{"struct ServiceSpec", fields};
  return description;
}

const RecordDescription<ImageSpec>& describe(std::type_identity<ImageSpec>) {
  static constexpr Field<ImageSpec> fields[] = {
      field<&ImageSpec::name>("name", kRequired),
      field<&ImageSpec::pull_policy>("pull_policy"),
  };
  static constexpr RecordDescription<ImageSpec> description{"struct ImageSpec", fields};
  return description;
}

const RecordDescription<ResourcesSpec>& describe(std::type_identity<ResourcesSpec>) {
  static constexpr Field<ResourcesSpec> fields[] = {
      field<&ResourcesSpec::cpu>("cpu"),
      field<&ResourcesSpec::memory>("memory"),
  };
  static constexpr RecordDescription<ResourcesSpec> description{"struct ResourcesSpec", fields};
  return description;
}

const RecordDescription<CommandSpec>& describe(std::type_identity<CommandSpec>) {
  // All three CommandSpec keys carry kOmitEmpty, and none carries kRequired.
  static constexpr Field<CommandSpec> fields[] = {
      field<&CommandSpec::entrypoint>("entrypoint", kOmitEmpty),
      field<&CommandSpec::args>("args", kOmitEmpty),
      field<&CommandSpec::workdir>("workdir", kOmitEmpty),
  };
  static constexpr RecordDescription<CommandSpec> description{"struct CommandSpec", fields};
  return description;
}

const RecordDescription<DeviceSpec>& describe(std::type_identity<DeviceSpec>) {
  static constexpr Field<DeviceSpec> fields[] = {
      field<&DeviceSpec::path>("path", kRequired),
      field<&DeviceSpec::read>("read"),
      field<&DeviceSpec::write>("write"),
      field<&DeviceSpec::mknod>("mknod"),
  };
  static constexpr RecordDescription<DeviceSpec> description{"struct DeviceSpec", fields};
  return description;
}

const RecordDescription<NodeSelector>& describe(std::type_identity<NodeSelector>) {
  static constexpr Field<NodeSelector> fields[] = {
      field<&NodeSelector::labels>("labels", kOmitEmpty),
      field<&NodeSelector::prefer_labels>("prefer_labels", kOmitEmpty),
  };
  static constexpr RecordDescription<NodeSelector> description{"struct NodeSelector", fields};
  return description;
}

const RecordDescription<NetworkSpec>& describe(std::type_identity<NetworkSpec>) {
  static constexpr Field<NetworkSpec> fields[] = {
      field<&NetworkSpec::overlays>("overlays"),
      field<&NetworkSpec::join>("join"),
  };
  static constexpr RecordDescription<NetworkSpec> description{"struct NetworkSpec", fields};
  return description;
}

const RecordDescription<OverlayConfig>& describe(std::type_identity<OverlayConfig>) {
  static constexpr Field<OverlayConfig> fields[] = {
      field<&OverlayConfig::service>("service"),
      field<&OverlayConfig::global>("global"),
  };
  static constexpr RecordDescription<OverlayConfig> description{"struct OverlayConfig", fields};
  return description;
}

const RecordDescription<OverlaySettings>& describe(std::type_identity<OverlaySettings>) {
  static constexpr Field<OverlaySettings> fields[] = {
      field<&OverlaySettings::enabled>("enabled"),
      field<&OverlaySettings::encrypted>("encrypted"),
      field<&OverlaySettings::isolated>("isolated"),
  };
  static constexpr RecordDescription<OverlaySettings> description{"struct OverlaySettings", fields};
  return description;
}

const RecordDescription<JoinPolicy>& describe(std::type_identity<JoinPolicy>) {
  static constexpr Field<JoinPolicy> fields[] = {
      field<&JoinPolicy::mode>("mode"),
      field<&JoinPolicy::scope>("scope"),
  };
  static constexpr RecordDescription<JoinPolicy> description{"struct JoinPolicy", fields};
  return description;
}

const RecordDescription<EndpointSpec>& describe(std::type_identity<EndpointSpec>) {
  // name, protocol and port carry kRequired. validate_endpoints later checks the names for
  // duplicates within each service.
  static constexpr Field<EndpointSpec> fields[] = {
      field<&EndpointSpec::name>("name", kRequired),
      field<&EndpointSpec::protocol>("protocol", kRequired),
      field<&EndpointSpec::port>("port", kRequired),
      field<&EndpointSpec::path>("path"),
      field<&EndpointSpec::expose>("expose"),
  };
  static constexpr RecordDescription<EndpointSpec> description{"struct EndpointSpec", fields};
  return description;
}

const RecordDescription<DependsSpec>& describe(std::type_identity<DependsSpec>) {
  // Only service carries kRequired. validate_dependencies checks it against the deployment's
  // service names after reading.
  static constexpr Field<DependsSpec> fields[] = {
      field<&DependsSpec::service>("service", kRequired),
      field<&DependsSpec::condition>("condition"),
      field<&DependsSpec::timeout>("timeout"),
      field<&DependsSpec::on_timeout>("on_timeout"),
  };
  static constexpr RecordDescription<DependsSpec> description{"struct DependsSpec", fields};
  return description;
}

const RecordDescription<HealthSpec>& describe(std::type_identity<HealthSpec>) {
  // check is the only flagged entry, and it is listed last to follow the declaration order.
  static constexpr Field<HealthSpec> fields[] = {
      field<&HealthSpec::start_grace>("start_grace"),
      field<&HealthSpec::interval>("interval"),
      field<&HealthSpec::timeout>("timeout"),
      field<&HealthSpec::retries>("retries"),
      field<&HealthSpec::check>("check", kRequired),
  };
  static constexpr RecordDescription<HealthSpec> description{"struct HealthSpec", fields};
  return description;
}

const RecordDescription<ErrorsSpec>& describe(std::type_identity<ErrorsSpec>) {
  static constexpr Field<ErrorsSpec> fields[] = {
      field<&ErrorsSpec::on_init_failure>("on_init_failure"),
      field<&ErrorsSpec::on_panic>("on_panic"),
  };
  static constexpr RecordDescription<ErrorsSpec> description{"struct ErrorsSpec", fields};
  return description;
}

const RecordDescription<InitFailurePolicy>& describe(std::type_identity<InitFailurePolicy>) {
  // InitFailurePolicy and PanicPolicy each describe a single action key.
  static constexpr Field<InitFailurePolicy> fields[] = {field<&InitFailurePolicy::action>("action")};
  static constexpr RecordDescription<InitFailurePolicy> description{"struct InitFailurePolicy", fields};
  return description;
}

const RecordDescription<PanicPolicy>& describe(std::type_identity<PanicPolicy>) {
  static constexpr Field<PanicPolicy> fields[] = {field<&PanicPolicy::action>("action")};
  static constexpr RecordDescription<PanicPolicy> description{"struct PanicPolicy", fields};
  return description;
}

// Reads a mapping of service names to ServiceSpec records into a ServiceMap. NestScope is held for
// the whole walk, and a PathScope for each entry, while that entry's ServiceSpec is read.
void read_value(ReadContext& context, NodeId node, ServiceMap& out) {
  node = context.resolve(node);
  const Document& document = context.document();
  if (document.kind(node) == NodeKind::Mapping) {
    ReadContext::NestScope nest(context, node);
    context.each_pair(node, [&](NodeId key, NodeId value) {
      std::string_view name = context.read_text(key);
      ReadContext::PathScope path(context, name);
      // Each entry is read into a fresh ServiceSpec, so no fields carry over from an earlier
      // entry.
      ServiceSpec service;
      read_value(context, value, service);
      // A repeated name replaces the earlier spec through insert_or_assign but keeps its first
      // position. For example, services a, b, a leaves order a, b with the second a's spec.
      out.insert_or_assign(std::string(name), std::move(service));
    });
    return;
  }
  // Under Loose conversion an empty value leaves out as it was. Any other non-mapping node is
  // reported as a type failure expecting "a map".
  if (context.conversion() == Conversion::Loose && context.is_empty_value(node)) return;
  context.fail_type(node, "a map");
}

void read_value(ReadContext& context, NodeId node, Duration& out) {
  node = context.resolve(node);
  std::string problem;
  // duration_from_text fills problem when it fails, and that text is appended to the message
  // passed to fail_at.
  std::optional<Duration> duration = duration_from_text(context.read_text(node), problem);
  if (!duration) context.fail_at("invalid duration: " + problem, node);
  out = *duration;
}

}  // namespace orvane::spec
