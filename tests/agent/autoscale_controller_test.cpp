/*
 * Drives AutoscaleController passes against a ServiceManager whose runtime reports the CPU and
 * memory use each test sets. The controller reads a test clock through its options. Each pass
 * evaluates the registered services and then moves that clock on, so cooldowns and CPU rates
 * follow test time rather than real time. The fixture gives the controller a cgroup directory with
 * four effective CPUs. The last two cases run the real loop to check its first tick and its
 * shutdown.
 */
#include "orvane/agent/autoscale_controller.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/mock_runtime.h"
#include "orvane/core/async_runtime.h"
#include "wait.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// The mock runtime with usage the test sets: every container keeps `busy_cpus` CPUs busy (its
// counter is busy_cpus x the time on the test clock) and uses `memory_percent` of its limit.
class TunableRuntime final : public Runtime {
 public:
  explicit TunableRuntime(std::shared_ptr<TimePoint> now) : now_(std::move(now)) {}

  std::atomic<double> busy_cpus{0};
  std::atomic<std::uint64_t> memory_percent{0};
  std::atomic<bool> fail_create{false};
  std::atomic<int> creates{0};
  std::atomic<int> stats_reads{0};

  asio::awaitable<void> pull_image(std::string image) override { return mock_.pull_image(std::move(image)); }
  asio::awaitable<void> pull_image_with_policy(std::string image, spec::PullPolicy policy) override {
    return mock_.pull_image_with_policy(std::move(image), policy);
  }
  asio::awaitable<void> create_container(ContainerId id, std::shared_ptr<const spec::ServiceSpec> spec) override {
    ++creates;
    // Every attempt is counted, failed or not, so a retried scale can be told apart from one
    // skipped in cooldown.
    if (fail_create) throw AgentError::create_failed(id.to_string(), "injected");
    return mock_.create_container(std::move(id), std::move(spec));
  }
  asio::awaitable<void> start_container(ContainerId id) override { return mock_.start_container(std::move(id)); }
  asio::awaitable<void> stop_container(ContainerId id, std::chrono::nanoseconds timeout) override {
    return mock_.stop_container(std::move(id), timeout);
  }
  asio::awaitable<void> remove_container(ContainerId id) override { return mock_.remove_container(std::move(id)); }
  asio::awaitable<ContainerState> container_state(ContainerId id) override {
    return mock_.container_state(std::move(id));
  }
  asio::awaitable<std::string> container_logs(ContainerId id, std::size_t tail) override {
    return mock_.container_logs(std::move(id), tail);
  }
  asio::awaitable<ExecResult> exec(ContainerId id, std::vector<std::string> cmd) override {
    return mock_.exec(std::move(id), std::move(cmd));
  }
  asio::awaitable<ContainerStats> container_stats(ContainerId) override {
    ++stats_reads;
    const TimePoint now = *now_;
    // The counter grows with the test clock, so two samples a pass apart differ by busy_cpus times
    // the microseconds between them.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - TimePoint{}).count();
    // Memory is reported against a limit of 100, so memory_percent reads directly as the share of
    // the limit in use.
    co_return ContainerStats{static_cast<std::uint64_t>(busy_cpus * static_cast<double>(micros)), memory_percent, 100,
                             now};
  }
  asio::awaitable<std::int32_t> wait_container(ContainerId id) override { return mock_.wait_container(std::move(id)); }
  asio::awaitable<std::vector<std::string>> container_log_lines(ContainerId id) override {
    return mock_.container_log_lines(std::move(id));
  }

 private:
  std::shared_ptr<TimePoint> now_;
  MockRuntime mock_;
};

spec::ScaleSpec adaptive(std::uint32_t min, std::uint32_t max, spec::ScaleTargets targets, std::uint64_t cooldown_secs) {
  return spec::ScaleSpec{spec::ScaleAdaptive{min, max, spec::Duration{cooldown_secs, 0}, targets}};
}

class Controller : public ::testing::Test {
 protected:
  Controller() {
    std::filesystem::create_directories(cgroup_dir_);
    // Four effective CPUs, which is why busy_cpus = 4 is read as 100% in the cases below.
    std::ofstream(cgroup_dir_ / "cpuset.cpus.effective") << "0-3\n";
  }
  ~Controller() override { std::filesystem::remove_all(cgroup_dir_); }

  std::shared_ptr<AutoscaleController> controller(std::chrono::nanoseconds interval = 10s) {
    // The controller reads the shared test clock, so advancing *now_ is the only way time passes
    // for it.
    AutoscaleOptions options{cgroup_dir_, [now = now_] { return *now; }};
    return std::make_shared<AutoscaleController>(manager_, runtime_, interval, options);
  }
  // Registered with the manager and brought to `replicas`.
  void deploy(const std::string& name, std::uint32_t replicas) {
    spec::ServiceSpec service;
    service.image.name = "nginx";
    rt_.block_on(manager_->register_service(name, service));
    rt_.block_on(manager_->scale_service(name, replicas));
  }
  std::size_t replicas(const std::string& name) { return rt_.block_on(manager_->service_replica_count(name)); }
  // One pass, then the test clock moves on.
  void pass(AutoscaleController& c, std::chrono::nanoseconds then_advance = 10s) {
    rt_.block_on(c.evaluate_all());
    *now_ += then_advance;
  }

  core::AsyncRuntime rt_{2};
  std::shared_ptr<TimePoint> now_ = std::make_shared<TimePoint>(TimePoint{} + 1h);
  std::shared_ptr<TunableRuntime> runtime_ = std::make_shared<TunableRuntime>(now_);
  std::shared_ptr<ServiceManager> manager_ =
      std::make_shared<ServiceManager>(runtime_, rt_.blocking().get_executor());
  std::filesystem::path cgroup_dir_ =
      std::filesystem::temp_directory_path() / ("orvane-controller-" + std::to_string(getpid()));
};

// Fixed and manual specs are ignored, a default ScaleSpec counts as adaptive, a second
// registration of the same name is not counted twice, and a zero interval is refused.
TEST_F(Controller, RegistersOnlyAdaptiveServices) {
  auto c = controller();
  c->register_service("web", spec::ScaleSpec{spec::ScaleFixed{2}}, 2);
  c->register_service("ops", spec::ScaleSpec{spec::ScaleManual{}}, 0);
  EXPECT_EQ(c->service_count(), 0u);
  c->register_service("api", spec::ScaleSpec{}, 1);
  c->register_service("api", spec::ScaleSpec{}, 1);
  EXPECT_EQ(c->service_count(), 1u);
  EXPECT_THROW(controller(0s), AgentError);
}

TEST_F(Controller, ScalesUpOneReplicaAtATimeAndWaitsOutTheCooldown) {
  deploy("api", 1);
  auto c = controller();
  c->register_service("api", adaptive(1, 3, {20, std::nullopt, std::nullopt}, 30), 1);
  runtime_->busy_cpus = 4;

  pass(*c);  // a container's first sample reads 0% CPU
  EXPECT_EQ(replicas("api"), 1u);
  pass(*c);  // 100%, smoothed to 30%
  EXPECT_EQ(replicas("api"), 2u);

  // Statistics reads are counted so the test checks that the service is skipped, not only that its
  // replica count held.
  const int reads = runtime_->stats_reads;
  pass(*c);  // 10 s into the cooldown
  pass(*c);  // 20 s
  EXPECT_EQ(runtime_->stats_reads, reads) << "a service in cooldown is skipped before collecting";
  EXPECT_EQ(replicas("api"), 2u);

  pass(*c, 60s);  // 30 s: evaluated again
  EXPECT_EQ(replicas("api"), 3u);
  pass(*c);  // at its maximum
  EXPECT_EQ(replicas("api"), 3u);
}

// With no targets, each pass steps the service down by one until it reaches its minimum; the 10 s
// cooldown equals the pass spacing, and a cooldown that has just run out lets the pass evaluate.
TEST_F(Controller, AServiceWithoutTargetsStepsDownToItsMinimum) {
  deploy("api", 3);
  auto c = controller();
  c->register_service("api", adaptive(1, 5, {}, 10), 3);
  runtime_->busy_cpus = 4;
  pass(*c);
  EXPECT_EQ(replicas("api"), 2u);
  pass(*c);
  EXPECT_EQ(replicas("api"), 1u);
  pass(*c);
  EXPECT_EQ(replicas("api"), 1u);
}

// Memory at 50% is over the 40% target, and each pass moves the clock only 1 s, well inside the 30
// s cooldown, so a retry on the very next pass shows that the failed scale started no cooldown.
TEST_F(Controller, AFailedScaleStartsNoCooldown) {
  deploy("api", 1);
  auto c = controller();
  c->register_service("api", adaptive(1, 3, {std::nullopt, 40, std::nullopt}, 30), 1);
  runtime_->memory_percent = 50;
  runtime_->fail_create = true;
  const int before = runtime_->creates;

  pass(*c, 1s);
  EXPECT_EQ(runtime_->creates, before + 1);
  pass(*c, 1s);  // tried again at once
  EXPECT_EQ(runtime_->creates, before + 2);
  EXPECT_EQ(replicas("api"), 1u);

  runtime_->fail_create = false;
  pass(*c, 1s);
  EXPECT_EQ(replicas("api"), 2u);
  pass(*c, 1s);  // now in cooldown
  EXPECT_EQ(runtime_->creates, before + 3);
}

TEST_F(Controller, AServiceWithNoReplicaIsNeverScaled) {
  deploy("api", 0);
  auto c = controller();
  // Memory at 90% is far over the 10% target, yet a service at zero replicas is left there.
  c->register_service("api", adaptive(0, 3, {std::nullopt, 10, std::nullopt}, 30), 0);
  runtime_->memory_percent = 90;
  pass(*c);
  pass(*c);
  EXPECT_EQ(replicas("api"), 0u);
}

// The loop on real time, with an interval far longer than the test: every pass seen comes
// from the first tick, which is due at once.
TEST_F(Controller, RunsTheFirstPassAtOnceAndStopsOnShutdown) {
  deploy("api", 1);
  auto c = controller(1h);
  c->register_service("api", adaptive(1, 3, {}, 30), 1);
  // use_future lets the test wait for the loop to end, and get() rethrows any error the loop ended
  // with.
  std::future<void> loop = asio::co_spawn(rt_.io(), run_autoscale_controller(c), asio::use_future);
  EXPECT_TRUE(orvane::testing::wait_until([&] { return runtime_->stats_reads > 0; }, 10s)) << "the first pass read no statistics";
  c->shutdown();
  ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
  loop.get();
}

// A shutdown requested before the loop is spawned must still end it, well before its hour-long
// interval.
TEST_F(Controller, AStopGivenBeforeTheLoopIsKept) {
  auto c = controller(1h);
  c->shutdown();
  std::future<void> loop = asio::co_spawn(rt_.io(), run_autoscale_controller(c), asio::use_future);
  ASSERT_EQ(loop.wait_for(10s), std::future_status::ready);
  loop.get();
}

}  // namespace
}  // namespace orvane::agent
