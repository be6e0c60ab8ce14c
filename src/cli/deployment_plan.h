#pragma once
// The human-readable summary of a deployment that `validate` and `deploy --dry-run` print.

#include <string>

#include "orvane/spec/records.h"

namespace orvane::cli {

std::string deployment_plan(const orvane::spec::DeploymentSpec& spec);

}  // namespace orvane::cli
