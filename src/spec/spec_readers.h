#pragma once
// The specification records as the record reader reads them and the record writer writes them:
// their descriptions, and the field types that need more than a description (durations, the
// services map, init step parameters). Shared by the text forms of a specification.

#include <type_traits>

#include "orvane/spec/record_reader.h"
#include "orvane/spec/records.h"

namespace orvane::spec {

const RecordDescription<DeploymentSpec>& describe(std::type_identity<DeploymentSpec>);
const RecordDescription<ServiceSpec>& describe(std::type_identity<ServiceSpec>);
const RecordDescription<ImageSpec>& describe(std::type_identity<ImageSpec>);
const RecordDescription<ResourcesSpec>& describe(std::type_identity<ResourcesSpec>);
const RecordDescription<CommandSpec>& describe(std::type_identity<CommandSpec>);
const RecordDescription<DeviceSpec>& describe(std::type_identity<DeviceSpec>);
const RecordDescription<NodeSelector>& describe(std::type_identity<NodeSelector>);
const RecordDescription<NetworkSpec>& describe(std::type_identity<NetworkSpec>);
const RecordDescription<OverlayConfig>& describe(std::type_identity<OverlayConfig>);
const RecordDescription<OverlaySettings>& describe(std::type_identity<OverlaySettings>);
const RecordDescription<JoinPolicy>& describe(std::type_identity<JoinPolicy>);
const RecordDescription<EndpointSpec>& describe(std::type_identity<EndpointSpec>);
const RecordDescription<DependsSpec>& describe(std::type_identity<DependsSpec>);
const RecordDescription<HealthSpec>& describe(std::type_identity<HealthSpec>);
const RecordDescription<InitSpec>& describe(std::type_identity<InitSpec>);
const RecordDescription<InitStep>& describe(std::type_identity<InitStep>);
const RecordDescription<ErrorsSpec>& describe(std::type_identity<ErrorsSpec>);
const RecordDescription<InitFailurePolicy>& describe(std::type_identity<InitFailurePolicy>);
const RecordDescription<PanicPolicy>& describe(std::type_identity<PanicPolicy>);

// The tagged records, their variants and the record nested in one.
const TaggedDescription<ScaleSpec>& describe(std::type_identity<ScaleSpec>);
const TaggedDescription<HealthCheck>& describe(std::type_identity<HealthCheck>);
const TaggedDescription<StorageSpec>& describe(std::type_identity<StorageSpec>);
const RecordDescription<ScaleAdaptive>& describe(std::type_identity<ScaleAdaptive>);
const RecordDescription<ScaleFixed>& describe(std::type_identity<ScaleFixed>);
const RecordDescription<ScaleManual>& describe(std::type_identity<ScaleManual>);
const RecordDescription<ScaleTargets>& describe(std::type_identity<ScaleTargets>);
const RecordDescription<HealthTcp>& describe(std::type_identity<HealthTcp>);
const RecordDescription<HealthHttp>& describe(std::type_identity<HealthHttp>);
const RecordDescription<HealthCommand>& describe(std::type_identity<HealthCommand>);
const RecordDescription<StorageBind>& describe(std::type_identity<StorageBind>);
const RecordDescription<StorageNamed>& describe(std::type_identity<StorageNamed>);
const RecordDescription<StorageAnonymous>& describe(std::type_identity<StorageAnonymous>);
const RecordDescription<StorageTmpfs>& describe(std::type_identity<StorageTmpfs>);
const RecordDescription<StorageS3>& describe(std::type_identity<StorageS3>);

// "invalid duration: {reason}" for text the duration syntax refuses. Written as its text.
void read_value(ReadContext& context, NodeId node, Duration& out);
void write_value(ValueWriter& writer, Duration value);
// A service name given again replaces the earlier service. Written in document order.
void read_value(ReadContext& context, NodeId node, ServiceMap& out);
void write_value(ValueWriter& writer, const ServiceMap& services);
// An init step's `with`: a parameter name given again keeps its later value.
void read_value(ReadContext& context, NodeId node, std::unordered_map<std::string, ParamValue>& out);
// Each parameter value in the kind it was read as.
void write_value(ValueWriter& writer, const ParamValue& value);

}  // namespace orvane::spec
