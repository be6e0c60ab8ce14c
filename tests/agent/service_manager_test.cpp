/*
 * Drives ServiceManager against a recording Runtime that logs each pull, create, start, stop and
 * remove as text, tracks which container names exist, and throws on one chosen operation and
 * replica. The fixture gives the manager a blocking executor, a sleep hook that only records
 * requested delays, a shared proxy route table and the deployment name "shop". Each test runs the
 * manager's coroutines to completion through block_on. It then checks the call log, the set of
 * existing names, replica counts, recorded sleeps, error kinds and texts, and the proxy routes
 * published for each endpoint.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/service_manager.h"
#include "orvane/core/async_runtime.h"
#include "orvane/proxy/route_table.h"
#include "orvane/spec/duration.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A runtime that records every call, holds the set of existing containers, and fails the
// operation named in `fail_op` for replica `fail_replica`. `pull_pause` makes pulls suspend so
// that concurrent scale operations overlap.
class RecordingRuntime final : public Runtime {
 public:
  // Matched against the operation word that step receives, which is only ever create, start, stop
  // or remove, so clearing it turns injection off.
  std::string fail_op;
  std::uint32_t fail_replica = 0;
  std::chrono::milliseconds pull_pause{0};
  // in_flight counts pulls currently paused, and peak keeps the highest value in_flight has
  // reached; both are atomics because pulls run on several threads.
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::set<std::string> existing() const {
    std::lock_guard lock(mutex_);
    return existing_;
  }

  // Forwards with IfNotPresent so both pull entry points leave the same "pull <image>" line in the
  // log.
  asio::awaitable<void> pull_image(std::string image) override {
    co_await pull_image_with_policy(image, spec::PullPolicy::IfNotPresent);
  }
  asio::awaitable<void> pull_image_with_policy(std::string image, spec::PullPolicy) override {
    record("pull " + image);
    if (pull_pause.count() > 0) {
      // Raises peak to now with a compare-exchange loop: on failure compare_exchange_weak reloads
      // seen, and the loop ends once the store succeeds or another thread has already stored a
      // value at least as large, so peak never decreases.
      const int now = ++in_flight;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // The timer runs on the coroutine's own executor, so a paused pull yields its thread instead
      // of blocking it, which lets other scale operations reach their pulls and overlap.
      asio::steady_timer timer(co_await asio::this_coro::executor, pull_pause);
      co_await timer.async_wait(asio::use_awaitable);
      --in_flight;
    }
  }
  // step throws before the insert, so an injected create failure leaves the name out of existing_.
  asio::awaitable<void> create_container(ContainerId id, std::shared_ptr<const spec::ServiceSpec>) override {
    step("create", id);
    std::lock_guard lock(mutex_);
    existing_.insert(id.to_string());
    co_return;
  }
  asio::awaitable<void> start_container(ContainerId id) override {
    step("start", id);
    co_return;
  }
  asio::awaitable<void> stop_container(ContainerId id, std::chrono::nanoseconds timeout) override {
    // The timeout is appended as text, for example " 30s" for the grace period checked in the
    // scale-down test.
    step("stop", id, " " + spec::duration_debug_text(timeout));
    co_return;
  }
  // step runs before the erase, so an injected remove failure would keep the name in existing_.
  asio::awaitable<void> remove_container(ContainerId id) override {
    step("remove", id);
    std::lock_guard lock(mutex_);
    existing_.erase(id.to_string());
    co_return;
  }
  // These queries return default values; the tests here only look at lifecycle calls.
  asio::awaitable<ContainerState> container_state(ContainerId) override { co_return ContainerState{}; }
  asio::awaitable<std::string> container_logs(ContainerId, std::size_t) override { co_return ""; }
  asio::awaitable<ExecResult> exec(ContainerId, std::vector<std::string>) override { co_return ExecResult{}; }
  asio::awaitable<ContainerStats> container_stats(ContainerId) override { co_return ContainerStats{}; }
  asio::awaitable<std::int32_t> wait_container(ContainerId) override { co_return 0; }
  asio::awaitable<std::vector<std::string>> container_log_lines(ContainerId) override { co_return std::vector<std::string>{}; }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Records "<op> <name><extra>" before it may throw, so a failing call still shows in calls() and
  // tests can see which operation was attempted.
  void step(const std::string& op, const ContainerId& id, const std::string& extra = "") {
    record(op + " " + id.to_string() + extra);
    if (op == fail_op && id.replica == fail_replica) throw AgentError::internal("injected " + op + " failure");
  }

  // Guards calls_ and existing_ because the four-thread runtime can run pulls and creates at the
  // same time; it is mutable so the const accessors can lock it and return copies.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::set<std::string> existing_;
};

// Builds a spec with only the image name set, "nginx" by default.
spec::ServiceSpec service(std::string image = "nginx") {
  spec::ServiceSpec s;
  s.image.name = std::move(image);
  return s;
}

// Builds an init step with id "setup" that uses the "init.run" action and passes the shell command
// in its "command" parameter; tests then change id, uses, timeout or on_failure.
spec::InitStep run_step(std::string command) {
  spec::InitStep step;
  step.id = "setup";
  step.uses = "init.run";
  step.with["command"].value = std::move(command);
  return step;
}

// Appends the delay and completes at once, so retry delays take no wall time while their order and
// lengths stay available for comparison.
asio::awaitable<void> record_sleep(std::shared_ptr<std::vector<std::chrono::nanoseconds>> sleeps,
                                   std::chrono::nanoseconds d) {
  sleeps->push_back(d);
  co_return;
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  ServiceManagerTest() {
    ServiceManagerOptions options;
    // The lambda captures the shared pointer by value, so the vector stays alive as long as the
    // manager keeps the hook.
    options.sleep = [s = sleeps_](std::chrono::nanoseconds d) { return record_sleep(s, d); };
    options.proxy_routes = routes_;
    options.deployment_name = "shop";
    // manager_ is declared last, so it is destroyed before the runtime, route table and async
    // runtime it was given.
    manager_.emplace(runtime_, rt_.blocking().get_executor(), options);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // scale_failure relies on block_on passing a coroutine's exception out to the caller.
    return rt_.block_on(std::move(task));
  }
  void add(const std::string& name, spec::ServiceSpec s) { run(manager_->register_service(name, std::move(s))); }
  void scale(const std::string& name, std::uint32_t n) { run(manager_->scale_service(name, n)); }
  std::size_t count(const std::string& name) { return run(manager_->service_replica_count(name)); }
  // Returns the error the scale throws; if the scale succeeds it records a non-fatal test failure
  // and returns an Internal error with the text "none", so the caller's checks still run.
  AgentError scale_failure(const std::string& name, std::uint32_t n) {
    try {
      scale(name, n);
    } catch (const AgentError& e) {
      return e;
    }
    ADD_FAILURE() << "scaling " << name << " succeeded";
    return AgentError::internal("none");
  }

  core::AsyncRuntime rt_{4};
  std::shared_ptr<RecordingRuntime> runtime_ = std::make_shared<RecordingRuntime>();
  std::shared_ptr<std::vector<std::chrono::nanoseconds>> sleeps_ = std::make_shared<std::vector<std::chrono::nanoseconds>>();
  std::shared_ptr<proxy::ProxyRouteTable> routes_ = std::make_shared<proxy::ProxyRouteTable>();
  std::optional<ServiceManager> manager_;
};

// Each replica, named <service>-rep-<n>, is pulled, created and started before the next one
// begins.
TEST_F(ServiceManagerTest, ScalesUpReplicaByReplicaInOrder) {
  add("web", service());
  scale("web", 3);
  EXPECT_EQ(runtime_->calls(),
            (std::vector<std::string>{"pull nginx", "create web-rep-1", "start web-rep-1", "pull nginx", "create web-rep-2",
                                      "start web-rep-2", "pull nginx", "create web-rep-3", "start web-rep-3"}));
  EXPECT_EQ(count("web"), 3u);
}

// Going from 5 to 2 removes replicas 3, 4 and 5 in that order, each stopped with a 30 second grace
// and then removed; scaling to the current count makes no calls.
TEST_F(ServiceManagerTest, ScalesDownLowestSurplusFirstWithAThirtySecondGrace) {
  add("web", service());
  scale("web", 5);
  // Marks the end of the scale-up calls so only the scale-down calls are compared.
  const std::size_t before = runtime_->calls().size();
  scale("web", 2);
  const std::vector<std::string> calls = runtime_->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
            (std::vector<std::string>{"stop web-rep-3 30s", "remove web-rep-3", "stop web-rep-4 30s", "remove web-rep-4",
                                      "stop web-rep-5 30s", "remove web-rep-5"}));
  EXPECT_EQ(count("web"), 2u);
  const std::size_t settled = runtime_->calls().size();
  scale("web", 2);
  EXPECT_EQ(runtime_->calls().size(), settled);
}

// A replica whose start fails is this scale operation's own and is removed; one whose creation
// fails is not: whatever stands under its name (a container an earlier run left) stays.
TEST_F(ServiceManagerTest, AReplicaThatFailsToComeUpIsRemovedAndNotCounted) {
  // Runs the same scenario with a start failure and then a create failure on replica 2, each under
  // its own service name so their states do not mix.
  for (const std::string op : {"start", "create"}) {
    SCOPED_TRACE(op);
    const std::string name = "web" + op;
    runtime_->fail_op = op;
    runtime_->fail_replica = 2;
    add(name, service());
    const AgentError e = scale_failure(name, 3);
    EXPECT_EQ(e.kind(), op == "start" ? AgentError::Kind::StartFailed : AgentError::Kind::CreateFailed);
    EXPECT_NE(std::string(e.what()).find("'" + name + "-rep-2': Internal error: injected"), std::string::npos) << e.what();
    // Replica 1 came up, replica 2 failed and replica 3 was never attempted, so one replica
    // counts.
    EXPECT_EQ(count(name), 1u);
    // rep-2 is absent either way: after a failed start it was created and then removed, and after
    // a failed create the runtime never inserted it.
    EXPECT_EQ(runtime_->existing().count(name + "-rep-2"), 0u);
    EXPECT_EQ(runtime_->existing().count(name + "-rep-3"), 0u);
    const std::vector<std::string> calls = runtime_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "remove " + name + "-rep-2"), op == "start" ? 1 : 0);
    // Clearing fail_op lets the retry create rep-2 and rep-3.
    runtime_->fail_op.clear();
    scale(name, 3);  // no leftover trips the retry
    EXPECT_EQ(count(name), 3u);
  }
}

TEST_F(ServiceManagerTest, UnknownServicesAndCronJobsAreErrors) {
  // An unknown service fails with a "not found" error before any runtime call is made.
  const AgentError missing = scale_failure("ghost", 1);
  EXPECT_STREQ(missing.what(), "Container 'ghost' not found: service not found");
  EXPECT_TRUE(runtime_->calls().empty());
  EXPECT_THROW(count("ghost"), AgentError);
  // Unlike service_replica_count, get_container_ids returns an empty list for an unknown service
  // instead of throwing.
  EXPECT_TRUE(run(manager_->get_container_ids("ghost")).empty());

  spec::ServiceSpec cron = service();
  cron.rtype = spec::ResourceType::Cron;
  // The fixture's options include no cron scheduler, and the expected message reports that rather
  // than the invalid schedule.
  cron.schedule = "not a schedule";
  try {
    add("backup", cron);
    FAIL() << "cron registered";
  } catch (const AgentError& e) {
    EXPECT_STREQ(e.what(), "Configuration error: Cron scheduler not configured for cron job 'backup'");
  }
  // The rejected cron job leaves no service named "backup" behind.
  EXPECT_THROW(count("backup"), AgentError);
}

TEST_F(ServiceManagerTest, RegisteringAgainSwapsTheSpecificationButKeepsReplicas) {
  add("web", service("nginx:1"));
  scale("web", 2);
  // Registering "web" again replaces its spec and keeps both running replicas.
  add("web", service("nginx:2"));
  EXPECT_EQ(count("web"), 2u);
  scale("web", 3);
  // Calls 0 to 5 are the pull, create and start of the two existing replicas, so call 6 is the
  // third replica's pull, which uses the new image nginx:2.
  EXPECT_EQ(runtime_->calls()[6], "pull nginx:2");

  spec::ServiceSpec job = service();
  job.rtype = spec::ResourceType::Job;
  add("batch", job);
  scale("batch", 1);
  add("batch", job);  // a job is stored afresh, without its replicas
  EXPECT_EQ(count("batch"), 0u);
}

// Takes a raw pointer; the test waits on every future before the fixture, and with it manager_, is
// destroyed.
asio::awaitable<void> scale_one(ServiceManager* manager, std::string name) { co_await manager->scale_service(name, 1); }

// Eleven services each scale to one replica while every pull pauses for 30ms; a peak of exactly 10
// shows the eleventh operation waited for a free slot.
TEST_F(ServiceManagerTest, NoMoreThanTenScaleOperationsRunAtOnce) {
  runtime_->pull_pause = 30ms;
  for (int i = 0; i < 11; ++i) add("svc" + std::to_string(i), service());
  std::vector<std::future<void>> done;
  for (int i = 0; i < 11; ++i) {
    // Spawning on rt_.io() with use_future starts all eleven at once and lets the test thread wait
    // for each result.
    done.push_back(asio::co_spawn(rt_.io(), scale_one(&*manager_, "svc" + std::to_string(i)), asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(runtime_->peak.load(), 10);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(count("svc" + std::to_string(i)), 1u);
}

// Fail makes no retry delays, Restart waits 100ms three times, and Backoff doubles its delay from
// 1s to 2s to 4s.
TEST_F(ServiceManagerTest, InitFailurePoliciesRetryWithTheirDelays) {
  const struct {
    spec::InitFailureAction action;
    std::vector<std::chrono::nanoseconds> sleeps;
  } cases[] = {
      {spec::InitFailureAction::Fail, {}},
      {spec::InitFailureAction::Restart, {100ms, 100ms, 100ms}},
      {spec::InitFailureAction::Backoff, {1s, 2s, 4s}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "init" + std::to_string(n++);
    spec::ServiceSpec s = service();
    s.init.steps.push_back(run_step("exit 3"));
    s.errors.on_init_failure.action = c.action;
    add(name, s);
    // Cleared after registration so only the delays made during this scale are compared.
    sleeps_->clear();
    const AgentError e = scale_failure(name, 1);
    EXPECT_EQ(e.kind(), AgentError::Kind::InitActionFailed);
    // The step's error is wrapped inside the replica's error, so the replica name appears twice in
    // the text.
    EXPECT_EQ(std::string(e.what()),
              "Init action failed for '" + name + "-rep-1': step 'setup' failed: Init action failed for '" + name +
                  "-rep-1': Command 'exit 3' failed with exit code 3");
    EXPECT_EQ(*sleeps_, c.sleeps);
    // The failed replica is not counted and its container has been removed.
    EXPECT_EQ(count(name), 0u);
    EXPECT_TRUE(runtime_->existing().empty());
  }
}

// With Warn and Continue, a failing step and a step that exceeds its 200ms deadline still let the
// replica start; with Fail, the deadline surfaces as "Timeout after 200ms".
TEST_F(ServiceManagerTest, InitStepPoliciesAndDeadlines) {
  spec::ServiceSpec s = service();
  spec::InitStep failing = run_step("exit 1");
  failing.on_failure = spec::FailureAction::Warn;
  spec::InitStep slow = run_step("sleep 1");
  slow.id = "slow";
  slow.timeout = spec::Duration{0, 200'000'000};
  slow.on_failure = spec::FailureAction::Continue;
  s.init.steps = {failing, slow, run_step("true")};
  add("tolerant", s);
  scale("tolerant", 1);
  EXPECT_EQ(count("tolerant"), 1u);

  slow.on_failure = spec::FailureAction::Fail;
  s.init.steps = {slow};
  add("strict", s);
  EXPECT_STREQ(scale_failure("strict", 1).what(), "Timeout after 200ms");

  spec::InitStep unknown = run_step("true");
  // The action name differs only in letter case; it is still rejected, and on_failure Continue
  // does not cover an unknown action.
  unknown.uses = "init.Run";
  unknown.on_failure = spec::FailureAction::Continue;
  s.init.steps = {unknown};
  add("typo", s);
  EXPECT_STREQ(scale_failure("typo", 1).what(), "Init action failed for 'typo-rep-1': Unknown init action: init.Run");
}

// An Http endpoint gets a host route "<endpoint>.<service>.<deployment>" plus
// "<service>.<deployment>", both targeting web.api.service without TLS. A Tcp endpoint gets no
// host route, and an Https endpoint with a path gets only a TLS path route.
TEST_F(ServiceManagerTest, PublishesProxyRoutesAndBackends) {
  spec::ServiceSpec s = service();
  s.endpoints = {{"web", spec::Protocol::Http, 8000, std::nullopt}, {"grpc", spec::Protocol::Tcp, 9000, std::nullopt},
                 {"admin", spec::Protocol::Https, 8443, "/admin"}};
  add("api", s);
  for (const std::string host : {"web.api.shop", "api.shop"}) {
    SCOPED_TRACE(host);
    const std::optional<proxy::ProxyRoute> route = routes_->host_route(host);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->target, "web.api.service");
    EXPECT_FALSE(route->tls);
  }
  EXPECT_FALSE(routes_->host_route("grpc.api.shop"));
  EXPECT_FALSE(routes_->host_route("admin.api.shop"));
  ASSERT_TRUE(routes_->path_route("admin.api.shop", "/admin"));
  EXPECT_TRUE(routes_->path_route("admin.api.shop", "/admin")->tls);

  scale("api", 3);
  const auto expected = std::vector<asio::ip::tcp::endpoint>{{asio::ip::make_address("127.0.0.1"), 8000},
                                                             {asio::ip::make_address("127.0.0.1"), 8001},
                                                             {asio::ip::make_address("127.0.0.1"), 8002}};
  EXPECT_EQ(routes_->host_route("api.shop")->backends, expected);
  EXPECT_EQ(routes_->path_route("admin.api.shop", "/admin")->backends, expected);
  // Scaling to zero leaves the routes in place with an empty backend list.
  scale("api", 0);
  EXPECT_TRUE(routes_->host_route("web.api.shop")->backends.empty());

  // With endpoint port 65535 and two replicas, the second backend's port is 65535 + 1 taken modulo
  // 65536, that is 0.
  spec::ServiceSpec edge = service();
  edge.endpoints = {{"web", spec::Protocol::Websocket, 65535, std::nullopt}};
  add("edge", edge);
  scale("edge", 2);
  EXPECT_EQ(routes_->host_route("edge.shop")->backends,
            (std::vector<asio::ip::tcp::endpoint>{{asio::ip::make_address("127.0.0.1"), 65535},
                                                  {asio::ip::make_address("127.0.0.1"), 0}}));
}

}  // namespace
}  // namespace orvane::agent
