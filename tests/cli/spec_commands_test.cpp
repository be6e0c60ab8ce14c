// `validate` and `spec dump` through the built binary.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "run_binary.h"

namespace orvane::cli {
namespace {

using testing::Output;

// ORVANE_SOURCE_DIR comes from the build. EveryExampleValidates walks every entry here, so each
// file placed in this directory must pass validation.
const std::filesystem::path kExamples = std::filesystem::path(ORVANE_SOURCE_DIR) / "examples";

// Each test gets a fresh scratch directory that write fills and TearDown deletes with everything
// in it.
class SpecCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus the test name keep concurrent test processes and different tests from
    // sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("orvane-spec-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the path is returned. Binary mode writes the bytes unchanged, which the
  // invalid-UTF-8 case relies on.
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Every run passes the same ORVANE_LOG= entry to run_orvane alongside the arguments.
  static Output run(const std::vector<std::string>& args) { return testing::run_orvane(args, {"ORVANE_LOG="}); }

  std::filesystem::path dir_;
};

TEST_F(SpecCommands, EveryExampleValidates) {
  // Directory order is unspecified, so SCOPED_TRACE names the file behind any failure.
  for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
    SCOPED_TRACE(entry.path().string());
    const Output o = run({"validate", entry.path().string()});
    EXPECT_EQ(o.status, 0) << o.err;
    // rfind with position 0 returns 0 only when the output starts with this prefix.
    EXPECT_EQ(o.out.rfind("Spec validation: PASSED\n\n=== Deployment Plan ===\n", 0), 0u) << o.out;
  }
}

// Services print in file order. Web has no scale and shows "adaptive (1-10 replicas)", batch's
// rtype job shows as Type Job, and Resources lists only the fields given.
TEST_F(SpecCommands, ValidatePrintsThePlan) {
  const std::string path = write("plan.yaml",
                                 "version: v1\ndeployment: shop\nservices:\n"
                                 "  web:\n    image: {name: nginx}\n    resources: {cpu: 0.5, memory: 512Mi}\n"
                                 "    endpoints: [{name: web, protocol: http, port: 8080, expose: public}]\n"
                                 "    depends: [{service: db, condition: ready}]\n"
                                 "  db:\n    image: {name: pg}\n    resources: {memory: 512Mi}\n"
                                 "    scale: {mode: fixed, replicas: 1}\n"
                                 "  batch:\n    rtype: job\n    image: {name: b}\n    resources: {cpu: 2}\n"
                                 "    scale: {mode: manual}\n");
  const Output o = run({"validate", path});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Spec validation: PASSED\n\n=== Deployment Plan ===\nDeployment: shop\nVersion: v1\nServices: 3\n\n"
            "  Service: web\n    Image: nginx\n    Type: Service\n    Scale: adaptive (1-10 replicas)\n"
            "    Resources: cpu=0.5 memory=512Mi\n    Endpoints:\n      - web (Http:8080, Public)\n"
            "    Dependencies:\n      - db (Ready)\n\n"
            "  Service: db\n    Image: pg\n    Type: Service\n    Scale: fixed (1 replicas)\n"
            "    Resources: memory=512Mi\n\n"
            "  Service: batch\n    Image: b\n    Type: Job\n    Scale: manual\n    Resources: cpu=2\n\n");
}

TEST_F(SpecCommands, ValidateWithoutServicesPrintsTheHeaderOnly) {
  const Output o = run({"validate", write("empty.yaml", "version: v1\ndeployment: shop\n")});
  // With no services key the plan still prints its header, with "Services: 0" and a trailing blank
  // line.
  EXPECT_EQ(o.out, "Spec validation: PASSED\n\n=== Deployment Plan ===\nDeployment: shop\nVersion: v1\nServices: 0\n\n");
}

// validate, deploy and spec dump show a specification error with the same causes: the
// specification error, then the cause it holds.
TEST_F(SpecCommands, EveryCommandShowsTheSameCauses) {
  // This file is never written, so reading it fails with the platform's "No such file or
  // directory" message.
  const std::string missing = (dir_ / "missing.yaml").string();
  // The expected text for the bad-byte case is the platform's own message for
  // illegal_byte_sequence, so the expectations follow the local library's wording.
  const std::string not_utf8 = std::make_error_code(std::errc::illegal_byte_sequence).message();
  // The 0xff byte is not valid UTF-8; this file counts as unreadable, so spec dump reports a read
  // failure rather than a parse failure.
  const std::string bad = write("bad.yaml", "version: v1\ndeployment: \xff\n");
  // Each case gives a path, whether spec dump should call it a read failure rather than a parse
  // failure, and the indented cause chain that all three commands must print identically.
  const struct {
    std::string path;
    bool unreadable;
    std::string causes;
  } cases[] = {
      {missing, true,
       "    0: IO error reading " + missing + ": No such file or directory\n    1: No such file or directory\n"},
      {bad, true, "    0: IO error reading " + bad + ": " + not_utf8 + "\n    1: " + not_utf8 + "\n"},
      {write("empty.yaml", ""), false, "    0: YAML parse error: missing field `version`\n    1: missing field `version`\n"},
      // The field rules, all at once, each on a line of its own; the cross checks do not run.
      {write("v2.yaml", "version: v2\ndeployment: x\nservices:\n  a:\n    image: {name: ''}\n"
                        "    resources: {cpu: -1}\n    depends: [{service: c}]\n"),
       false,
       "    0: Validation error: version: version must be 'v1', found 'v2'\n"
       "       deployment: deployment name must be 3-63 characters\n"
       "       services[0].image.name: image name cannot be empty\n"
       "       services[0].resources.cpu: CPU limit must be > 0, found -1\n"
       "    1: version: version must be 'v1', found 'v2'\n"
       "       deployment: deployment name must be 3-63 characters\n"
       "       services[0].image.name: image name cannot be empty\n"
       "       services[0].resources.cpu: CPU limit must be > 0, found -1\n"},
      {write("dep.yaml", "version: v1\ndeployment: shop\nservices:\n  a:\n    image: {name: x}\n"
                         "    depends: [{service: c}]\n"),
       false,
       "    0: Validation error: dependency references unknown service 'c' at services.a.depends\n"
       "    1: dependency references unknown service 'c' at services.a.depends\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The shared report is the top line naming the path, a blank line, "Caused by:", then the
    // numbered causes with continuation lines indented under them.
    const std::string report = "Error: Failed to parse spec file: " + c.path + "\n\nCaused by:\n" + c.causes;
    const Output validated = run({"validate", c.path});
    EXPECT_EQ(validated.status, 1);
    // On failure, validate also writes FAILED and the top error line to stdout, separately from
    // the full report on stderr.
    EXPECT_EQ(validated.out, "Spec validation: FAILED\nError: Failed to parse spec file: " + c.path + "\n");
    EXPECT_EQ(validated.err, report);
    const Output deployed = run({"deploy", "--dry-run", c.path});
    EXPECT_EQ(deployed.status, 1);
    EXPECT_EQ(deployed.err, report);
    const Output dumped = run({"spec", "dump", c.path});
    EXPECT_EQ(dumped.status, 1);
    // Spec dump keeps the same cause chain but swaps the top line according to whether reading or
    // parsing failed.
    EXPECT_EQ(dumped.err, std::string("Error: ") +
                              (c.unreadable ? "Failed to read specification file" : "Failed to parse specification") +
                              "\n\nCaused by:\n" + c.causes);
  }
}

TEST_F(SpecCommands, DumpAsJsonIsOnlyJson) {
  const Output o = run({"spec", "dump", (kExamples / "web-with-db.yaml").string(), "-f", "json"});
  ASSERT_EQ(o.status, 0) << o.err;
  // ordered_json keeps the emitted key order, so begin() proves version is the first key.
  const auto doc = nlohmann::ordered_json::parse(o.out);
  EXPECT_EQ(doc.begin().key(), "version");
  EXPECT_EQ(doc["services"]["web"]["image"]["name"], "nginx:1.25");
}

TEST_F(SpecCommands, DumpAsYamlReadsBackTheSame) {
  const std::string source = (kExamples / "web-with-db.yaml").string();
  // Uppercase "JSON" does not select JSON, so this run emits YAML.
  const Output yaml = run({"spec", "dump", source, "-f", "JSON"});  // only "json" selects JSON
  ASSERT_EQ(yaml.status, 0) << yaml.err;
  ASSERT_GE(yaml.out.size(), 2u);
  // The YAML dump ends with a blank line, i.e. two newlines.
  EXPECT_EQ(yaml.out.substr(yaml.out.size() - 2), "\n\n");
  EXPECT_EQ(yaml.out.rfind("version: v1\n", 0), 0u);

  // This is a round trip: the YAML dump is written back to a file and dumped as JSON, then
  // compared with a direct JSON dump. nlohmann::json ignores key order in that comparison.
  const Output again = run({"spec", "dump", write("again.yaml", yaml.out), "-f", "json"});
  const Output first = run({"spec", "dump", source, "-f", "json"});
  EXPECT_EQ(nlohmann::json::parse(again.out), nlohmann::json::parse(first.out));
}

TEST_F(SpecCommands, DumpFailuresNameTheirStep) {
  Output o = run({"spec", "dump", (dir_ / "missing.yaml").string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("Error: Failed to read specification file\n\nCaused by:\n", 0), 0u) << o.err;
  // A v2 version parses but fails validation, and dump still reports it under the parse step.
  o = run({"spec", "dump", write("v2.yaml", "version: v2\ndeployment: shop\n")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("Error: Failed to parse specification\n\nCaused by:\n", 0), 0u) << o.err;
  // A failed dump leaves stdout empty, unlike validate, which prints FAILED there.
  EXPECT_TRUE(o.out.empty());
}

}  // namespace
}  // namespace orvane::cli
