// The full-screen build view under a flood: 100,000 Output events sent as fast as the channel
// takes them (or in bursts) while the view's own loop runs on a real pseudo-terminal (100 x 30), whose far end
// this benchmark reads and timestamps. Reported beside their references from the same run:
// - frame interval (median and worst gap between the view's writes) beside the 50 ms wait;
// - bytes per frame beside a full repaint of the same screen (every cell written);
// - memory the process grew by beside the bytes of the output lines the view holds.
// And, without a terminal, the cost of one frame (events applied, drawn, diffed).

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "build_view.h"
#include "orvane/builder/build_event.h"
#include "orvane/core/unique_fd.h"

namespace {

using namespace orvane::builder;
using Clock = std::chrono::steady_clock;
constexpr int kWidth = 100;
constexpr int kHeight = 30;
constexpr std::size_t kLines = 100'000;
constexpr std::size_t kBurst = 500;

std::string line_text(std::size_t i) { return fmt::format("step output line {} of the flood", i); }

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Bytes of a frame written whole onto a cleared screen: what a terminal without a back buffer gets.
std::size_t full_repaint_bytes(const BuildViewState& state) {
  Buffer frame(Rect{0, 0, kWidth, kHeight});
  render_build_view(state, frame);
  Buffer unknown(frame.area());
  for (int y = 0; y < kHeight; ++y) unknown.set_string(0, y, std::string(kWidth, '\x7f'), kWidth, Style{Color::Red});
  return frame_diff(unknown, frame).size();
}

void BM_ViewUnderAFlood(benchmark::State& bench) {
  for (auto _ : bench) {
    int master_fd = -1;
    int slave_fd = -1;
    winsize size{};
    size.ws_row = kHeight;
    size.ws_col = kWidth;
    if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) {
      bench.SkipWithError("openpty failed");
      return;
    }
    const orvane::core::UniqueFd master(master_fd);
    const orvane::core::UniqueFd slave(slave_fd);
    const long rss_before = resident_kib();

    auto [sender, receiver] = event_channel();
    std::thread view([&receiver, &slave] { run_build_view(receiver, slave.get(), slave.get()); });
    std::vector<std::pair<Clock::time_point, std::size_t>> reads;
    std::atomic<bool> sent{false};
    const auto pause = std::chrono::milliseconds(bench.range(0));
    std::thread flood([&sender, &sent, pause] {
      sender.send(StageStarted{0, "app", "scratch"});
      sender.send(InstructionStarted{0, 0, "Run(...)"});
      for (std::size_t i = 1; i <= kLines; ++i) {
        sender.send(Output{line_text(i), i % 5 == 0});
        if (pause.count() > 0 && i % kBurst == 0) std::this_thread::sleep_for(pause);
      }
      sent = true;
    });

    // Read until everything was sent and the screen has stopped changing, then quit the view.
    const Clock::time_point start = Clock::now();
    char buffer[65536];
    while (Clock::now() - start < std::chrono::seconds(120)) {
      pollfd ready{master.get(), POLLIN, 0};
      if (::poll(&ready, 1, 300) <= 0) {
        if (sent) break;
        continue;
      }
      const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      reads.emplace_back(Clock::now(), static_cast<std::size_t>(n));
    }
    const long rss_after = resident_kib();
    flood.join();
    if (::write(master.get(), "q", 1) != 1) bench.SkipWithError("write failed");
    view.join();

    // Reads less than 5 ms apart belong to one frame.
    std::vector<double> gaps_ms;
    std::size_t frames = 0;
    std::size_t bytes = 0;
    Clock::time_point frame_start{};
    Clock::time_point previous{};
    for (const auto& [at, n] : reads) {
      bytes += n;
      if (frames == 0 || at - previous > std::chrono::milliseconds(5)) {
        if (frames > 0) gaps_ms.push_back(std::chrono::duration<double, std::milli>(at - frame_start).count());
        frame_start = at;
        ++frames;
      }
      previous = at;
    }
    std::sort(gaps_ms.begin(), gaps_ms.end());
    BuildViewState final_state;
    apply_event(final_state, StageStarted{0, "app", "scratch"});
    apply_event(final_state, InstructionStarted{0, 0, "Run(...)"});
    std::size_t held = 0;
    for (std::size_t i = 1; i <= kLines; ++i) {
      apply_event(final_state, Output{line_text(i), i % 5 == 0});
      held += line_text(i).size();
    }
    held += kLines * sizeof(OutputLine);
    const double full = static_cast<double>(full_repaint_bytes(final_state));

    const double median = gaps_ms.empty() ? 0 : gaps_ms[gaps_ms.size() / 2];
    bench.counters["frames"] = static_cast<double>(frames);
    bench.counters["interval_median_ms"] = median;
    bench.counters["interval_max_ms"] = gaps_ms.empty() ? 0 : gaps_ms.back();
    bench.counters["interval_ref_ms"] = 50;
    bench.counters["interval_ratio"] = median / 50;
    bench.counters["bytes_per_frame"] = frames == 0 ? 0 : static_cast<double>(bytes) / frames;
    bench.counters["full_repaint_bytes"] = full;
    bench.counters["bytes_ratio"] = frames == 0 ? 0 : static_cast<double>(bytes) / frames / full;
    bench.counters["rss_growth_kib"] = static_cast<double>(rss_after - rss_before);
    bench.counters["lines_held_kib"] = static_cast<double>(held) / 1024;
    bench.counters["memory_ratio"] = static_cast<double>(rss_after - rss_before) * 1024 / static_cast<double>(held);
  }
}
// Argument: 0 sends every event at once; N sends them in bursts of 500 lines N ms apart.
BENCHMARK(BM_ViewUnderAFlood)->Arg(0)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One loop round without a terminal: a batch of `range(0)` new lines applied to a view that
// holds 100,000, the frame drawn and diffed against the previous one. Beside it, the bytes of
// the diff and of a full repaint.
void BM_FrameOfABatch(benchmark::State& bench) {
  const auto batch = static_cast<std::size_t>(bench.range(0));
  BuildViewState state;
  apply_event(state, StageStarted{0, "app", "scratch"});
  apply_event(state, InstructionStarted{0, 0, "Run(...)"});
  for (std::size_t i = 1; i <= kLines; ++i) apply_event(state, Output{line_text(i), false});
  Buffer previous(Rect{0, 0, kWidth, kHeight});
  render_build_view(state, previous);
  std::size_t next = kLines;
  std::size_t bytes = 0;
  for (auto _ : bench) {
    for (std::size_t i = 0; i < batch; ++i) apply_event(state, Output{line_text(++next), false});
    Buffer frame(previous.area());
    render_build_view(state, frame);
    const std::string diff = frame_diff(previous, frame);
    bytes = diff.size();
    benchmark::DoNotOptimize(diff.data());
    previous = std::move(frame);
  }
  bench.counters["diff_bytes"] = static_cast<double>(bytes);
  bench.counters["full_repaint_bytes"] = static_cast<double>(full_repaint_bytes(state));
}
BENCHMARK(BM_FrameOfABatch)->Arg(0)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
