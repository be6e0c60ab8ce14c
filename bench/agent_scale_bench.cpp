// Scaling one service from 0 to 200 replicas and back through the service manager, on a
// runtime whose operations return at once, so what is measured is the manager's own cost; and
// from 0 to 20 and back on the mock runtime, whose pulls pause as a registry would.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "orvane/agent/mock_runtime.h"
#include "orvane/agent/service_manager.h"
#include "orvane/core/async_runtime.h"

namespace {

namespace asio = boost::asio;
using orvane::agent::ContainerId;
using orvane::agent::ContainerState;
using orvane::agent::ContainerStats;
using orvane::agent::ExecResult;

// Adds up the time spent inside its calls.
class InstantRuntime final : public orvane::agent::Runtime {
 public:
  std::atomic<std::int64_t> inside_ns{0};

  asio::awaitable<void> pull_image(std::string) override { co_return; }
  asio::awaitable<void> pull_image_with_policy(std::string, orvane::spec::PullPolicy) override {
    Timed t(*this);
    co_return;
  }
  asio::awaitable<void> create_container(ContainerId, std::shared_ptr<const orvane::spec::ServiceSpec>) override {
    Timed t(*this);
    co_return;
  }
  asio::awaitable<void> start_container(ContainerId) override {
    Timed t(*this);
    co_return;
  }
  asio::awaitable<void> stop_container(ContainerId, std::chrono::nanoseconds) override {
    Timed t(*this);
    co_return;
  }
  asio::awaitable<void> remove_container(ContainerId) override {
    Timed t(*this);
    co_return;
  }
  asio::awaitable<ContainerState> container_state(ContainerId) override { co_return ContainerState{}; }
  asio::awaitable<std::string> container_logs(ContainerId, std::size_t) override { co_return std::string(); }
  asio::awaitable<ExecResult> exec(ContainerId, std::vector<std::string>) override { co_return ExecResult{}; }
  asio::awaitable<ContainerStats> container_stats(ContainerId) override { co_return ContainerStats{}; }
  asio::awaitable<std::int32_t> wait_container(ContainerId) override { co_return 0; }
  asio::awaitable<std::vector<std::string>> container_log_lines(ContainerId) override {
    co_return std::vector<std::string>{};
  }

 private:
  struct Timed {
    explicit Timed(InstantRuntime& r) : runtime(r), start(std::chrono::steady_clock::now()) {}
    ~Timed() {
      runtime.inside_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }
    InstantRuntime& runtime;
    std::chrono::steady_clock::time_point start;
  };
};

asio::awaitable<void> up_and_down(orvane::agent::ServiceManager* manager, std::uint32_t replicas) {
  co_await manager->scale_service("web", replicas);
  co_await manager->scale_service("web", 0);
}

// Replicas started and stopped per second, and the share of the time spent outside the runtime.
void BM_ScaleZeroTo200AndBack(benchmark::State& state) {
  orvane::core::AsyncRuntime runtime(4);
  auto instant = std::make_shared<InstantRuntime>();
  orvane::agent::ServiceManager manager(instant, runtime.blocking().get_executor());
  orvane::spec::ServiceSpec spec;
  spec.image.name = "nginx";
  runtime.block_on(manager.register_service("web", spec));

  std::int64_t total_ns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    runtime.block_on(up_and_down(&manager, 200));
    total_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::DoNotOptimize(instant->inside_ns.load());
  // Wall time: the work runs on the runtime's workers, not on the benchmark's thread.
  state.counters["replicas_per_s"] =
      total_ns > 0 ? 400.0 * static_cast<double>(state.iterations()) * 1e9 / static_cast<double>(total_ns) : 0.0;
  state.counters["outside_runtime_share"] =
      total_ns > 0 ? 1.0 - static_cast<double>(instant->inside_ns.load()) / static_cast<double>(total_ns) : 0.0;
}
BENCHMARK(BM_ScaleZeroTo200AndBack)->Unit(benchmark::kMillisecond);

// Replicas started and stopped per second on the mock runtime.
void BM_ScaleZeroTo20AndBack_MockRuntime(benchmark::State& state) {
  orvane::core::AsyncRuntime runtime(4);
  orvane::agent::ServiceManager manager(std::make_shared<orvane::agent::MockRuntime>(), runtime.blocking().get_executor());
  orvane::spec::ServiceSpec spec;
  spec.image.name = "nginx";
  runtime.block_on(manager.register_service("web", spec));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) runtime.block_on(up_and_down(&manager, 20));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["replicas_per_s"] = seconds > 0 ? 40.0 * static_cast<double>(state.iterations()) / seconds : 0.0;
}
BENCHMARK(BM_ScaleZeroTo20AndBack_MockRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
