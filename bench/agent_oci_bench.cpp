// The production runtime against runc driven by hand: one busybox container's whole life
// (create, start, a graceful stop, removal) through OciRuntime, which also pulls the image from
// a loopback registry and unpacks it every time, and through the runc command line on a bundle
// prepared once; and one state query each way. Needs root and runc.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "orvane/agent/create_runtime.h"
#include "orvane/agent/oci_runtime.h"
#include "orvane/core/async_runtime.h"
#include "orvane/core/child_process.h"
#include "registry_servers.h"

namespace {

namespace fs = std::filesystem;
namespace agent = orvane::agent;
namespace fx = orvane::registry::fixtures;
using namespace std::chrono_literals;

// Exits on SIGTERM, so a stop is graceful and costs no grace period.
constexpr const char* kScript = "trap 'exit 0' TERM; while true; do /bin/busybox sleep 0.05; done";

struct Lab {
  fx::TempDir dir;
  std::unique_ptr<fx::RealRegistry> registry;
  orvane::core::AsyncRuntime rt{4};
  std::shared_ptr<agent::Runtime> runtime;

  Lab() : registry(std::make_unique<fx::RealRegistry>(fx::test_image_store())) {
    agent::OciRuntimeConfig config;
    config.state_dir = dir.path() / "state";
    config.rootfs_dir = dir.path() / "rootfs";
    config.bundle_dir = dir.path() / "bundles";
    config.cache_dir = dir.path() / "cache";
    config.volume_dir = dir.path() / "volumes";
    runtime = rt.block_on(agent::create_runtime(config, rt.blocking().get_executor()));
  }
  std::shared_ptr<const orvane::spec::ServiceSpec> service() const {
    auto spec = std::make_shared<orvane::spec::ServiceSpec>();
    spec->image.name = registry->host() + "/lab/busybox:oci";
    spec->command.entrypoint = std::vector<std::string>{"/bin/busybox", "sh", "-c", kScript};
    return spec;
  }
};

Lab& lab() {
  static Lab made;
  return made;
}

void remove_cgroups(const std::string& name) {
  std::system(("for c in /sys/fs/cgroup/*/orvane; do rmdir \"$c/" + name + "\"; rmdir \"$c\"; done >/dev/null 2>&1").c_str());
}

// create (pull, unpack, config.json, runc create), start, stop, remove.
void BM_ContainerLifecycle_OciRuntime(benchmark::State& state) {
  Lab& l = lab();
  const auto spec = l.service();
  const agent::ContainerId id{"bench", 1};
  for (auto _ : state) {
    l.rt.block_on(l.runtime->create_container(id, spec));
    l.rt.block_on(l.runtime->start_container(id));
    l.rt.block_on(l.runtime->stop_container(id, 10s));
    l.rt.block_on(l.runtime->remove_container(id));
  }
  remove_cgroups("bench-1");
}
BENCHMARK(BM_ContainerLifecycle_OciRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same four steps with the runc program on a bundle unpacked once, polling `runc state`
// every 10 ms while the container stops. Each runc is started directly, as the runtime does,
// with /dev/null for its output: the container inherits it, so a pipe would never close.
orvane::core::ProcessResult runc(const std::string& root, std::vector<std::string> args, bool capture = false) {
  args.insert(args.begin(), {"runc", "--root", root});
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  orvane::core::ProcessOptions options;
  options.stdin_fd = null;
  options.stdout_fd = capture ? -1 : null;
  options.stderr_fd = null;
  orvane::core::ProcessResult result = lab().rt.block_on(orvane::core::run_process(std::move(args), options));
  ::close(null);
  return result;
}

void BM_ContainerLifecycle_Runc(benchmark::State& state) {
  Lab& l = lab();
  const agent::ContainerId id{"template", 1};
  l.rt.block_on(l.runtime->create_container(id, l.service()));
  runc((l.dir.path() / "state").string(), {"delete", "--force", "template-1"});
  const std::string bundle = (l.dir.path() / "bundles" / "template-1").string();
  const std::string root = (l.dir.path() / "hand").string();
  for (auto _ : state) {
    if (runc(root, {"create", "--bundle", bundle, "hand-1"}).exit_code != 0) state.SkipWithError("runc create failed");
    runc(root, {"start", "hand-1"});
    runc(root, {"kill", "hand-1", "TERM"});
    while (runc(root, {"state", "hand-1"}, true).stdout_text.find("\"stopped\"") == std::string::npos) {
      std::this_thread::sleep_for(10ms);
    }
    runc(root, {"delete", "--force", "hand-1"});
  }
  l.rt.block_on(l.runtime->remove_container(id));
  remove_cgroups("template-1");
}
BENCHMARK(BM_ContainerLifecycle_Runc)->Unit(benchmark::kMillisecond)->UseRealTime();

// One container_state of a running container, and one `runc state` of it.
void BM_ContainerState_OciRuntime(benchmark::State& state) {
  Lab& l = lab();
  const agent::ContainerId id{"query", 1};
  l.rt.block_on(l.runtime->create_container(id, l.service()));
  l.rt.block_on(l.runtime->start_container(id));
  for (auto _ : state) benchmark::DoNotOptimize(l.rt.block_on(l.runtime->container_state(id)));
  l.rt.block_on(l.runtime->stop_container(id, 10s));
  l.rt.block_on(l.runtime->remove_container(id));
  remove_cgroups("query-1");
}
BENCHMARK(BM_ContainerState_OciRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContainerState_Runc(benchmark::State& state) {
  Lab& l = lab();
  const agent::ContainerId id{"query", 2};
  l.rt.block_on(l.runtime->create_container(id, l.service()));
  l.rt.block_on(l.runtime->start_container(id));
  const std::string root = (l.dir.path() / "state").string();
  for (auto _ : state) {
    if (runc(root, {"state", "query-2"}).exit_code != 0) state.SkipWithError("runc state failed");
  }
  l.rt.block_on(l.runtime->stop_container(id, 10s));
  l.rt.block_on(l.runtime->remove_container(id));
  remove_cgroups("query-2");
}
BENCHMARK(BM_ContainerState_Runc)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
