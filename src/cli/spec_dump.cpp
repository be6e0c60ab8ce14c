/*
 * Reads a spec file, parses it from YAML and prints it back as pretty JSON when the format is
 * "json", or as YAML otherwise. A failure in reading, parsing or serializing goes to
 * fail_with_context with a message naming that stage.
 */
#include <iostream>

#include "command_error.h"
#include "commands.h"
#include "orvane/core/utf8.h"
#include "orvane/spec/json_writer.h"
#include "orvane/spec/loading.h"
#include "orvane/spec/yaml_writer.h"
#include "spec_file.h"

namespace orvane::cli {

void cmd_spec_dump(const SpecDump& args) {
  std::string text;
  try {
    text = read_spec_text(args.spec);
  } catch (...) {
    fail_with_context("Failed to read specification file");
  }
  orvane::spec::DeploymentSpec deployment;
  try {
    deployment = orvane::spec::from_yaml_str(text);
  } catch (...) {
    fail_with_context("Failed to parse specification");
  }
  if (args.format == "json") {
    std::string json;
    try {
      json = orvane::spec::to_json_pretty(deployment);
    } catch (...) {
      fail_with_context("Failed to serialize as JSON");
    }
    std::cout << json << "\n" << std::flush;
    return;
  }
  std::string yaml;
  try {
    yaml = orvane::spec::to_yaml_string(deployment);
    // The YAML writer's output is checked for UTF-8, so a bad result is reported as a
    // serialization failure rather than printed.
    if (!orvane::core::is_utf8(yaml)) throw std::runtime_error("output is not valid UTF-8");
  } catch (...) {
    fail_with_context("Failed to serialize as YAML");
  }
  std::cout << yaml << "\n" << std::flush;
}

}  // namespace orvane::cli
