// `status` and `deploy` through the built binary on the production runtime: a busybox image
// from a registry on loopback, real runc containers. The fixture deletes every container and
// cgroup the deployment leaves behind, also when a test fails.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "registry_servers.h"
#include "run_binary.h"
#include "temp_dir.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
namespace fx = orvane::registry::fixtures;
using namespace std::chrono_literals;
using testing::Output;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class OciDeploy : public ::testing::Test {
 protected:
  void TearDown() override {
    const std::string quiet = " >/dev/null 2>&1";
    for (const char* name : {"web-1", "web-2", "busy-1", "busy-2"}) {
      std::system(("runc --root '" + state_dir().string() + "' delete --force " + name + quiet).c_str());
      std::system(("for c in /sys/fs/cgroup/*/orvane; do rmdir \"$c/" + std::string(name) + "\"; rmdir \"$c\"; done" +
                   quiet)
                      .c_str());
    }
  }

  fs::path state_dir() const { return dir_.path() / "state"; }
  fs::path bundle_dir() const { return dir_.path() / "bundles"; }

  std::vector<std::string> args(std::vector<std::string> command) const {
    command.insert(command.begin(), {"--runtime", "oci", "--state-dir", state_dir().string()});
    return command;
  }
  std::vector<std::string> env() const {
    return {"ORVANE_BUNDLE_DIR=" + bundle_dir().string(), "ORVANE_ROOTFS_DIR=" + (dir_.path() / "rootfs").string(),
            "ORVANE_CACHE_DIR=" + (dir_.path() / "cache").string(),
            "ORVANE_VOLUME_DIR=" + (dir_.path() / "volumes").string()};
  }
  Output run(std::vector<std::string> command) const {
    std::vector<std::string> environment = env();
    environment.push_back("ORVANE_LOG=");
    return testing::run_orvane(args(std::move(command)), environment);
  }

  std::string runc_status(const std::string& name) const {
    const fs::path out = dir_.path() / "state.json";
    std::system(("runc --root '" + state_dir().string() + "' state " + name + " > '" + out.string() + "' 2>/dev/null").c_str());
    return read_file(out);
  }

  fx::TempDir dir_;
};

TEST_F(OciDeploy, StatusReportsTheRuntimeReady) {
  const Output o = run({"status"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\n=== Orvane Runtime Status ===\nRuntime: Oci\nState Dir: " + state_dir().string() +
                       "\nStatus: Production OCI runtime ready\n\n");
  EXPECT_TRUE(fs::is_directory(bundle_dir()));
}

TEST_F(OciDeploy, StatusTellsWhyRuncCannotRun) {
  std::vector<std::string> environment = env();
  environment.insert(environment.end(), {"ORVANE_LOG=", "PATH=" + (dir_.path() / "no-bin").string()});
  const Output o = testing::run_orvane(args({"status"}), environment);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.out, "Status: Production OCI runtime unavailable\nError: Failed to create container 'runtime': "
                              "runc cannot be run\n\nCaused by:\n    failed to start runc: No such file or directory\n"))
      << o.out;
}

TEST_F(OciDeploy, RunsTheReplicasOfAFixedService) {
  const fx::RealRegistry registry(fx::test_image_store());
  const fs::path spec = dir_.path() / "lab.yaml";
  std::ofstream(spec) << "version: v1\ndeployment: lab\nservices:\n  web:\n    image:\n      name: " << registry.host()
                      << "/lab/busybox:oci\n    command:\n      entrypoint: [/bin/busybox, sh, -c, "
                         "'echo hello from $(/bin/busybox hostname); exec /bin/busybox sleep 1000']\n"
                         "    scale:\n      mode: fixed\n      replicas: 2\n";
  const Output o = run({"deploy", spec.string()});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(contains(o.out, "Successfully deployed services:\n  - web (2/2 replicas running)\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "No adaptive scaling configured - deployment is static.")) << o.out;

  // The command has ended; its containers go on running.
  for (const std::string name : {"web-1", "web-2"}) {
    EXPECT_TRUE(contains(runc_status(name), "\"status\": \"running\"")) << name;
    const fs::path log = bundle_dir() / name / "logs" / "stdout.log";
    for (int i = 0; i < 250 && read_file(log).empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_file(log), "hello from web-rep-" + name.substr(4) + "\n");
  }

  // Deploying again fails at the first replica, whose name is taken, and leaves the running
  // replicas alone: a third run finds both still there.
  for (int run_again = 0; run_again < 2; ++run_again) {
    const Output again = run({"deploy", spec.string()});
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_TRUE(contains(again.out, "  - web: Failed to scale service: Failed to create container 'web-rep-1': "
                                    "Failed to create container 'web-1': failed to create container: container with "
                                    "given ID already exists\n"))
        << again.out;
    for (const std::string name : {"web-1", "web-2"}) {
      EXPECT_TRUE(contains(runc_status(name), "\"status\": \"running\"")) << name;
      EXPECT_EQ(read_file(bundle_dir() / name / "logs" / "stdout.log"), "hello from web-rep-" + name.substr(4) + "\n");
    }
  }
}

// The autoscaler reads the busy replica's CPU time from its cgroup and adds the second one.
TEST_F(OciDeploy, ScalesAnAdaptiveServiceFromItsCgroupsUntilCtrlC) {
  const fx::RealRegistry registry(fx::test_image_store());
  const fs::path spec = dir_.path() / "busy.yaml";
  std::ofstream(spec) << "version: v1\ndeployment: lab\nservices:\n  busy:\n    image:\n      name: " << registry.host()
                      << "/lab/busybox:oci\n    command:\n      entrypoint: [/bin/busybox, sh, -c, 'while :; do :; done']\n"
                         "    scale:\n      mode: adaptive\n      min: 1\n      max: 2\n      targets:\n        cpu: 5\n";
  testing::OrvaneProcess deploy(args({"deploy", spec.string()}), env());
  ASSERT_TRUE(deploy.wait_for("Press Ctrl+C to stop.\n", 60s)) << deploy.out();
  EXPECT_TRUE(contains(deploy.out(), "  - busy (1/1 replicas running)\n")) << deploy.out();
  // Two samples ten seconds apart give the first CPU figure.
  for (int i = 0; i < 600 && !contains(runc_status("busy-2"), "\"running\""); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(contains(runc_status("busy-2"), "\"status\": \"running\""));

  deploy.signal(SIGINT);
  EXPECT_EQ(deploy.wait_exit(30s), 0);
  EXPECT_TRUE(contains(deploy.out(), "\nShutting down...\n")) << deploy.out();
}

}  // namespace
}  // namespace orvane::cli
