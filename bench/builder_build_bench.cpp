// The same two-stage image built two ways in each round, one right after the other, so that
// both see the same load: `orvane build --no-tui` and buildah's own Dockerfile build
// (`buildah bud`), with the same private storage (vfs) and isolation (chroot). The first stage
// starts FROM scratch with a static busybox and runs three RUN steps; the second copies from
// it and sets the image's configuration. Images and containers are removed after each round,
// outside the timing. Needs root and buildah. The orvane program is ORVANE_BINARY, or the one
// built beside this benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "buildah_storage.h"
#include "run_command.h"
#include "temp_dir.h"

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

// Seconds `argv` took; a hang is ended after five minutes.
double timed(std::vector<std::string> argv) {
  const auto start = Clock::now();
  const orvane::core::ProcessResult result = orvane::testing::run_command(argv, std::chrono::seconds(300));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.exit_code != 0) throw std::runtime_error(argv.at(0) + " failed: " + result.stderr_text);
  return seconds;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Iteration time is orvane's; the counters give both medians (seconds) and their ratio.
void BM_TwoStageBuild_OrvaneVsBuildahBud(benchmark::State& state) {
  orvane::testing::TempDir dir;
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
      storage.clear();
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
