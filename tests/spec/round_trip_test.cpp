// Every fixture and example survives both dumps: read, write, read again, equal.
#include <gtest/gtest.h>

#include <vector>

#include "orvane/spec/json_reader.h"
#include "orvane/spec/json_writer.h"
#include "orvane/spec/yaml_reader.h"
#include "orvane/spec/yaml_writer.h"
#include "spec_files.h"

namespace orvane::spec {
namespace {

using testing::examples_dir;
using testing::read_file;
using testing::test_data_dir;

// Gathers every .yaml file from the fixture and example directories, skipping a directory that
// does not exist. A golden dump such as image_only.dump.yaml has the stem image_only.dump, whose
// extension .dump keeps it out.
std::vector<std::filesystem::path> deployment_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& dir : {test_data_dir(), examples_dir()}) {
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::filesystem::path& path = entry.path();
      if (path.extension() == ".yaml" && path.stem().extension() != ".dump") files.push_back(path);
    }
  }
  return files;
}

TEST(RoundTrip, FixturesAndExamplesReadBackEqual) {
  std::vector<std::filesystem::path> files = deployment_files();
  // Requiring at least two files stops missing directories from letting the loop pass with nothing
  // checked.
  ASSERT_GE(files.size(), 2u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    DeploymentSpec spec = read_deployment_yaml(read_file(path));
    std::string yaml = to_yaml_string(spec);
    // Each spec must equal itself after being written to YAML and read back, and likewise through
    // JSON.
    EXPECT_EQ(read_deployment_yaml(yaml), spec) << yaml;
    std::string json = to_json_pretty(spec);
    EXPECT_EQ(from_json_slice(json), spec) << json;
  }
}

TEST(RoundTrip, GoldenDumpsOfAServiceThatGivesOnlyItsImage) {
  DeploymentSpec spec = read_deployment_yaml(read_file(test_data_dir() / "image_only.yaml"));
  EXPECT_EQ(to_yaml_string(spec), read_file(test_data_dir() / "image_only.dump.yaml"));
  // As printed: the JSON text has no final line feed of its own.
  EXPECT_EQ(to_json_pretty(spec) + "\n", read_file(test_data_dir() / "image_only.dump.json"));
}

}  // namespace
}  // namespace orvane::spec
