#pragma once
// Reading a deployment specification file for the command handlers.

#include <filesystem>

#include "orvane/spec/records.h"

namespace orvane::cli {

// Reads, parses and validates the file. Throws CommandError "Failed to parse spec file: {path}"
// with the SpecError (I/O, YAML or validation kind) as its cause.
orvane::spec::DeploymentSpec parse_spec_file(const std::filesystem::path& path);

}  // namespace orvane::cli
