#pragma once
// Reading a deployment specification from YAML text. Stateless: any number of calls may run at
// once on different threads.

#include <string_view>

#include "orvane/spec/records.h"

namespace orvane::spec {

// The first document of the text read as a DeploymentSpec with every default filled in; no
// validation. Throws ReadError: the first failure in document order, rendered as
// "{path}: {message} at line {line} column {column}" or as the YAML parser's own problem text;
// a second document in the text is refused after the first was read.
DeploymentSpec read_deployment_yaml(std::string_view text);

}  // namespace orvane::spec
