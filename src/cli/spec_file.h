#pragma once
// Reading a deployment specification file for the command handlers.

#include <filesystem>
#include <string>

#include "orvane/spec/records.h"

namespace orvane::cli {

// The whole file as UTF-8 text. Throws the I/O kind of SpecError for this path, with the
// system's error nested as its cause.
std::string read_spec_text(const std::filesystem::path& path);

// Reads, parses and validates the file. Throws CommandError "Failed to parse spec file: {path}"
// with the SpecError (I/O, YAML or validation kind) and its own cause nested below it.
orvane::spec::DeploymentSpec parse_spec_file(const std::filesystem::path& path);

}  // namespace orvane::cli
