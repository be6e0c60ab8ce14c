// `deploy` through the built binary on the mock runtime.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "run_binary.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using testing::Output;

// Resolves the bundled example specifications from the ORVANE_SOURCE_DIR macro, so the tests that
// use them read the source tree's own files.
const std::filesystem::path kExamples = std::filesystem::path(ORVANE_SOURCE_DIR) / "examples";

// Each test gets its own scratch directory, which holds the spec files it writes and is removed
// after the test.
class Deploy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep concurrent test processes, and different
    // tests in one process, out of each other's directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("orvane-deploy-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // TearDown also runs after a failed assertion, so the files of a failing test are removed as
  // well.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the full path as a string, ready to pass as a command argument; the temporary ofstream
  // is flushed and closed at the end of the statement, so the file is complete before the path is
  // returned.
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // Every run here adds the environment entry ORVANE_LOG= so that all the exact comparisons of
  // standard output and standard error are made under one logging setting.
  static Output run(const std::vector<std::string>& args) { return testing::run_orvane(args, {"ORVANE_LOG="}); }

  std::filesystem::path dir_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The dry run has to print the same plan text that `validate` prints after its PASSED line, and
// then stop with status 0.
TEST_F(Deploy, DryRunPrintsThePlanAndStops) {
  const std::string path = (kExamples / "adaptive-api.yaml").string();
  const Output dry = run({"deploy", "--dry-run", path});
  ASSERT_EQ(dry.status, 0) << dry.err;
  const Output validated = run({"validate", path});
  // rfind with a start of 0 can only match at position 0, so this is a starts-with check.
  ASSERT_EQ(validated.out.rfind("Spec validation: PASSED\n", 0), 0u);
  // Cutting the PASSED line off by its length leaves only the plan, which must equal the whole
  // dry-run output.
  EXPECT_EQ(dry.out, validated.out.substr(std::string("Spec validation: PASSED\n").size()));
  EXPECT_TRUE(contains(dry.out, "=== Deployment Plan ===")) << dry.out;
}

TEST_F(Deploy, ABadFileFailsTheSameWithOrWithoutDryRun) {
  // The web service is an empty mapping, which makes the file fail to parse.
  const std::string path = write("bad.yaml", "version: v1\ndeployment: shop\nservices:\n  web: {}\n");
  const Output dry = run({"deploy", "--dry-run", path});
  const Output real = run({"deploy", path});
  EXPECT_EQ(dry.status, 1);
  // Only the start of the report is compared, up to "Caused by:", so the parser's cause text may
  // change freely.
  EXPECT_EQ(dry.err.rfind("Error: Failed to parse spec file: " + path + "\n\nCaused by:\n", 0), 0u) << dry.err;
  EXPECT_EQ(real.status, 1);
  // Identical reports show that the parse failure comes before the --dry-run flag has any effect,
  // and the empty standard output shows that nothing is printed before it.
  EXPECT_EQ(real.err, dry.err);
  EXPECT_EQ(real.out, "");
}

TEST_F(Deploy, AnEmptyDeploymentSucceedsStatically) {
  // A file with no services key at all: the whole output is compared, including "Services: 0" and
  // the static ending.
  const Output o = run({"deploy", write("empty.yaml", "version: v1\ndeployment: empty\n")});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "\n=== Deployment Plan ===\nDeployment: empty\nVersion: v1\nServices: 0\n\n"
            "\n=== Deploying Services ===\n\n"
            "\n=== Deployment Summary ===\n\nDeployment: empty\nVersion: v1\n\n"
            "\nDeployment completed successfully!\nNo adaptive scaling configured - deployment is static.\n");
}

TEST_F(Deploy, FixedAndManualServicesReachTheirCountsAndReturn) {
  const Output o = run({"deploy", write("shop.yaml", R"(version: v1
deployment: shop
services:
  web:
    image: {name: nginx}
    scale: {mode: fixed, replicas: 2}
  ops:
    image: {name: busybox}
    scale: {mode: manual}
  idle:
    image: {name: busybox}
    scale: {mode: fixed, replicas: 0}
)")});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string deploying = o.out.substr(o.out.find("=== Deploying Services ==="));
  // A fixed service with 0 replicas is registered just like a manual one, and services are
  // deployed in the order the file lists them.
  EXPECT_EQ(deploying.substr(0, deploying.find("=== Deployment Summary ===")),
            "=== Deploying Services ===\n\n"
            "Deploying service: web\n  Scaling to 2 replica(s)...\n"
            "Deploying service: ops\n  Registered (manual scaling - 0 replicas)\n"
            "Deploying service: idle\n  Registered (manual scaling - 0 replicas)\n"
            "\nWaiting for services to stabilize...\n\n");
  // The summary shows running over desired replicas, so both zero-replica services read 0/0.
  EXPECT_TRUE(contains(o.out, "Successfully deployed services:\n  - web (2/2 replicas running)\n"
                              "  - ops (0/0 replicas running)\n  - idle (0/0 replicas running)\n"))
      << o.out;
  const std::string ending =
      "\nDeployment completed successfully!\nNo adaptive scaling configured - deployment is static.\n";
  // Guards the ends-with check below, where a shorter output would make size() minus ending.size()
  // wrap around.
  ASSERT_GE(o.out.size(), ending.size());
  EXPECT_EQ(o.out.substr(o.out.size() - ending.size()), ending);
}

TEST_F(Deploy, TheFixedScaleExampleCompletes) {
  const Output o = run({"deploy", (kExamples / "web-with-db.yaml").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  // Both services of the example reach their fixed counts and are listed with db before web.
  EXPECT_TRUE(contains(o.out, "  - db (1/1 replicas running)\n  - web (2/2 replicas running)\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "\nDeployment completed successfully!\n")) << o.out;
}

TEST_F(Deploy, FailedServicesAreSummarisedAndFailTheCommand) {
  // Four services: web succeeds, nightly is a cron service with a manual scale, broken has an init
  // step that exits with 3, and api has no scale key.
  const Output o = run({"deploy", write("mixed.yaml", R"(version: v1
deployment: mixed
services:
  web:
    image: {name: nginx}
    scale: {mode: fixed, replicas: 1}
  nightly:
    rtype: cron
    schedule: "0 30 2 * * *"
    image: {name: busybox}
    scale: {mode: manual}
  broken:
    image: {name: busybox}
    scale: {mode: fixed, replicas: 1}
    init:
      steps:
        - id: setup
          uses: init.run
          with: {command: "exit 3"}
  api:
    image: {name: nginx}
)")});
  EXPECT_EQ(o.status, 1);
  // The two lines follow each other directly, so nothing else is printed for nightly while it is
  // deployed.
  EXPECT_TRUE(contains(o.out, "Deploying service: nightly\nDeploying service: broken\n")) << o.out;
  // Services that succeeded are listed first, in file order, with api at 1/1 although it has no
  // scale key; the failures follow, and nightly fails when it is registered.
  EXPECT_TRUE(contains(o.out, "Successfully deployed services:\n  - web (1/1 replicas running)\n"
                              "  - api (1/1 replicas running)\n\nFailed services:\n"
                              "  - nightly: Failed to register service: "))
      << o.out;
  EXPECT_TRUE(contains(o.out, "\n  - broken: Failed to scale service: ")) << o.out;
  // Once any service fails there is neither a success line nor an autoscaling section, although
  // api would otherwise be autoscaled.
  EXPECT_FALSE(contains(o.out, "Deployment completed successfully!")) << o.out;
  EXPECT_FALSE(contains(o.out, "Autoscaling enabled")) << o.out;
  // Standard error is exactly this one line, and it counts both failures.
  EXPECT_EQ(o.err, "Error: Deployment completed with 2 failed service(s)\n");
}

// The timed-out command is ended with its group, so nothing keeps the finished command.
TEST_F(Deploy, ATimedOutInitCommandDoesNotHoldTheCommand) {
  // The init step sleeps 40 seconds under a 1-second timeout, and because it may fail with
  // "continue" the deployment goes on.
  testing::OrvaneProcess deploy({"deploy", write("slow.yaml", R"(version: v1
deployment: slow
services:
  web:
    image: {name: nginx}
    scale: {mode: fixed, replicas: 1}
    init:
      steps:
        - id: wait
          uses: init.run
          with: {command: "sleep 40", timeout: 1}
          on_failure: continue
)")});
  // The 20-second limit is well under the 40-second sleep, so an exit within it shows the run did
  // not wait for the sleep to end.
  EXPECT_EQ(deploy.wait_exit(20s), 0) << deploy.out();
  // After the timed-out step, web still reaches its one replica.
  EXPECT_TRUE(contains(deploy.out(), "  - web (1/1 replicas running)\n")) << deploy.out();
}

TEST_F(Deploy, TheProductionRuntimeFailsWithItsContext) {
  // A regular file, so a state directory below it cannot be created.
  const std::string file = write("file", "not a directory");
  const Output o =
      run({"--runtime", "oci", "--state-dir", file + "/state", "deploy", (kExamples / "web-with-db.yaml").string()});
  EXPECT_EQ(o.status, 1);
  // The runtime fails before anything is printed: the report names the runtime, is followed by its
  // cause, and standard output stays empty.
  EXPECT_EQ(o.err.rfind("Error: Failed to create container runtime\n\nCaused by:\n", 0), 0u) << o.err;
  EXPECT_EQ(o.out, "");
}

TEST_F(Deploy, AnAdaptiveDeploymentRunsUntilCtrlC) {
  // No `scale` key: adaptive from 1 to 10.
  testing::OrvaneProcess deploy({"deploy", write("api.yaml", "version: v1\ndeployment: api\nservices:\n  api:\n    image: {name: nginx}\n")});
  // The process keeps running, so the test waits for the prompt instead of for an exit.
  ASSERT_TRUE(deploy.wait_for("Press Ctrl+C to stop.\n", 30s)) << deploy.out();
  EXPECT_TRUE(contains(deploy.out(), "  - api (1/1 replicas running)\n")) << deploy.out();
  // An api service without a scale key starts at 1 replica and gets the autoscaling section with a
  // 10-second evaluation interval.
  EXPECT_TRUE(contains(deploy.out(), "\nAutoscaling enabled for 1 service(s)\n  Evaluation interval: 10s\n"))
      << deploy.out();
  // No "Shutting down" within 300 ms shows that the command stays up after its prompt rather than
  // ending on its own.
  EXPECT_FALSE(deploy.wait_for("Shutting down", 300ms)) << "still running";

  // Ctrl+C ends the run with status 0.
  deploy.signal(SIGINT);
  EXPECT_EQ(deploy.wait_exit(20s), 0);
  // The output has to end right after the shutdown line, with nothing printed after it.
  const std::string ending = "Press Ctrl+C to stop.\n\nShutting down...\n";
  ASSERT_GE(deploy.out().size(), ending.size());
  EXPECT_EQ(deploy.out().substr(deploy.out().size() - ending.size()), ending);
}

}  // namespace
}  // namespace orvane::cli
