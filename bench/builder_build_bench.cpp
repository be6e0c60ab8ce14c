// The same two-stage image built two ways in each round, one right after the other, so that
// both see the same load: `orvane build --no-tui` and buildah's own Dockerfile build
// (`buildah bud`), with the same private storage (vfs) and isolation (chroot). The first stage
// starts FROM scratch with a static busybox and runs three RUN steps; the second copies from
// it and sets the image's configuration. Images and containers are removed after each round,
// outside the timing. Needs root and buildah. The orvane program is ORVANE_BINARY, or the one
// built beside this benchmark.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "buildah_storage.h"
#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDockerfile =
    "FROM scratch AS tools\n"
    "COPY busybox /bin/busybox\n"
    "RUN [\"/bin/busybox\", \"mkdir\", \"-p\", \"/usr/bin\", \"/sbin\", \"/usr/sbin\"]\n"
    "RUN [\"/bin/busybox\", \"--install\", \"-s\"]\n"
    "RUN echo hello > /greeting\n"
    "FROM scratch\n"
    "COPY --from=tools /bin /bin\n"
    "COPY --from=tools /greeting /greeting\n"
    "ENV MODE=production PATH=/bin\n"
    "LABEL org.example.bench=build\n"
    "WORKDIR /srv\n"
    "ENTRYPOINT [\"/bin/sh\", \"-c\"]\n"
    "CMD [\"cat /greeting\"]\n";

std::string orvane_binary() {
  if (const char* set = std::getenv("ORVANE_BINARY")) return set;
  return ORVANE_BUILT_BINARY;
}

// Seconds `argv` took, its output dropped; `timeout` guards against a hang.
double timed(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"timeout", "300"});
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[2]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[2] + " failed");
  return seconds;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Iteration time is orvane's; the counters give both medians (seconds) and their ratio.
void BM_TwoStageBuild_OrvaneVsBuildahBud(benchmark::State& state) {
  orvane::registry::fixtures::TempDir dir;
  orvane::builder::fixtures::BuildahStorage storage;
  const fs::path context = dir.path() / "ctx";
  orvane::builder::fixtures::write_busybox_context(context);
  std::ofstream(context / "Dockerfile") << kDockerfile;
  ::setenv("ORVANE_LOG", "warn", 1);
  std::vector<double> ours;
  std::vector<double> theirs;
  for (auto _ : state) {
    try {
      theirs.push_back(timed({"buildah", "bud", "--tag", "bench:bud", context.string()}));
      ours.push_back(timed({orvane_binary(), "build", "--no-tui", "--tag", "bench:orvane", context.string()}));
      state.SetIterationTime(ours.back());
      storage.buildah("rm --all >/dev/null; buildah rmi --all --force >/dev/null");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  if (ours.empty()) return;
  state.counters["orvane_s"] = median(ours);
  state.counters["buildah_bud_s"] = median(theirs);
  state.counters["ratio"] = median(ours) / median(theirs);
}
BENCHMARK(BM_TwoStageBuild_OrvaneVsBuildahBud)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
