#include "orvane/spec/json_reader.h"

#include "spec_readers.h"

namespace orvane::spec {

DeploymentSpec from_json_slice(std::string_view text) { return read_json<DeploymentSpec>(text); }

ServiceMap deserialize_services_json(std::string_view text) { return read_json<ServiceMap>(text); }

}  // namespace orvane::spec
