/*
 * Runs the deploy command. It parses the specification; with --dry-run it only prints the plan.
 * Otherwise it opens the runtime, prints the plan, and registers and scales each service in turn
 * through one shared ServiceManager. Each service lands in either the deployed or the failed list,
 * so one failure does not stop the rest. It then waits for the deployed services to reach their
 * counts, prints a summary, and throws if any service failed. Only when every service succeeded
 * and at least one is adaptive does it hand the manager and runtime to an autoscale controller,
 * which runs until Ctrl+C.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "command_error.h"
#include "commands.h"
#include "deployment_plan.h"
#include "orvane/agent/autoscale_controller.h"
#include "orvane/agent/create_runtime.h"
#include "orvane/agent/service_manager.h"
#include "orvane/core/debug_text.h"
#include "orvane/core/sleep.h"
#include "orvane/observability/log.h"
#include "runtime_config.h"
#include "spec_file.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;
using namespace std::chrono_literals;

// Upper bound on waiting for replica counts to settle; once it passes, wait_until_stable only
// warns and the command goes on.
constexpr auto kStabilizeLimit = 30s;
// Pause between polling rounds; with the 30s limit that allows about 60 rounds, fewer when the
// count queries themselves are slow.
constexpr auto kStabilizePause = 500ms;
// Evaluation interval given to the autoscale controller and echoed in the log and in the Ctrl+C
// prompt.
constexpr auto kAutoscaleInterval = 10s;

// A service that registered and, when its first count was above zero, was scaled; desired is that
// count, 0 when nothing was scaled.
struct Deployed {
  std::string name;
  std::uint32_t desired = 0;
};
// A service that stopped at registering or scaling; message already names the step, so the summary
// prints it as is.
struct Failed {
  std::string name;
  std::string message;
};

// Adaptive services start at their minimum and fixed ones at their replica count; any other
// variant starts at 0, which deploy_service treats as register-only. For example, adaptive min 2
// max 5 gives 2.
std::uint32_t first_replica_count(const spec::ScaleSpec& scale) {
  if (const auto* adaptive = std::get_if<spec::ScaleSpec::Adaptive>(&scale.variant)) return adaptive->min;
  if (const auto* fixed = std::get_if<spec::ScaleSpec::Fixed>(&scale.variant)) return fixed->replicas;
  return 0;
}

// An error of the query counts as no replica.
asio::awaitable<std::size_t> replica_count_or_zero(std::shared_ptr<agent::ServiceManager> manager, std::string name) {
  // Because the error is swallowed, a failing query keeps wait_until_stable polling and makes the
  // summary show 0 running.
  try {
    co_return co_await manager->service_replica_count(std::move(name));
  } catch (const std::exception&) {
    co_return 0;
  }
}

// Registers the service and brings it to its first replica count.
asio::awaitable<std::variant<Deployed, Failed>> deploy_service(std::shared_ptr<agent::ServiceManager> manager,
                                                               std::string name, spec::ServiceSpec service) {
  obs::info(kLogTarget, "Deploying service", {{"service", name}});
  std::cout << "Deploying service: " << name << "\n" << std::flush;
  // Read before `service` is moved into register_service, which would otherwise leave the scale
  // empty.
  const std::uint32_t replicas = first_replica_count(service.scale);
  std::optional<std::string> failure;
  // A registration failure ends this service before any scaling is tried.
  try {
    co_await manager->register_service(name, std::move(service));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    obs::warn(kLogTarget, "Failed to register service", {{"service", name}, {"error", *failure}});
    co_return Failed{name, "Failed to register service: " + *failure};
  }
  obs::info(kLogTarget, "Service registered", {{"service", name}});

  // Zero means no scale call at all; the service still counts as deployed, with desired 0, which
  // wait_until_stable skips.
  if (replicas == 0) {
    obs::info(kLogTarget, "Service registered with manual scaling (0 replicas)", {{"service", name}});
    std::cout << "  Registered (manual scaling - 0 replicas)\n" << std::flush;
    co_return Deployed{name, 0};
  }
  obs::info(kLogTarget, "Scaling service", {{"service", name}, {"replicas", replicas}});
  std::cout << "  Scaling to " << replicas << " replica(s)...\n" << std::flush;
  // A scaling failure leaves the service registered but reports it as failed, so cmd_deploy throws
  // after the summary.
  try {
    co_await manager->scale_service(name, replicas);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    obs::warn(kLogTarget, "Failed to scale service", {{"service", name}, {"error", *failure}});
    co_return Failed{name, "Failed to scale service: " + *failure};
  }
  obs::info(kLogTarget, "Service scaled successfully", {{"service", name}, {"replicas", replicas}});
  co_return Deployed{name, replicas};
}

// Polls until every deployed service has its count, for at most the limit; only warns.
asio::awaitable<void> wait_until_stable(std::shared_ptr<agent::ServiceManager> manager,
                                        std::vector<Deployed> deployed) {
  std::cout << "\nWaiting for services to stabilize...\n" << std::flush;
  // steady_clock, so a change of the wall clock cannot shorten or stretch the limit.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kStabilizeLimit) {
    bool settled = true;
    for (const Deployed& service : deployed) {
      // A service without a count is not settled: it wants at least one replica.
      if (service.desired == 0) continue;
      // Every service is queried each round, even after one is found unsettled; for example,
      // desired 3 with 2 running keeps settled false and the loop sleeps 500ms.
      if (co_await replica_count_or_zero(manager, service.name) != service.desired) settled = false;
    }
    // Breaking here leaves the elapsed time under the limit, so the warning below is skipped.
    if (settled) break;
    co_await core::sleep_for(kStabilizePause);
  }
  // Decided by time, not by a flag: a round that settles but ends after the limit still warns.
  if (std::chrono::steady_clock::now() - start >= kStabilizeLimit) {
    obs::warn(kLogTarget, "Timeout waiting for all services to stabilize");
    std::cout << "Warning: Timeout waiting for all services to reach desired state\n" << std::flush;
  }
}

// Running counts are queried afresh and may differ from what wait_until_stable last saw; a failing
// query prints, for example, "web (0/3 replicas running)".
asio::awaitable<void> print_summary(std::shared_ptr<agent::ServiceManager> manager, spec::DeploymentSpec spec,
                                    std::vector<Deployed> deployed, std::vector<Failed> failed) {
  std::cout << "\n=== Deployment Summary ===\n\n"
            << "Deployment: " << spec.deployment << "\nVersion: " << spec.version << "\n\n";
  if (!deployed.empty()) {
    std::cout << "Successfully deployed services:\n";
    for (const Deployed& service : deployed) {
      const std::size_t running = co_await replica_count_or_zero(manager, service.name);
      std::cout << "  - " << service.name << " (" << running << "/" << service.desired << " replicas running)\n";
    }
  }
  if (!failed.empty()) {
    std::cout << "\nFailed services:\n";
    for (const Failed& service : failed) std::cout << "  - " << service.name << ": " << service.message << "\n";
  }
  std::cout << std::flush;

  // An error from this query is not caught here and leaves cmd_deploy after the summary has been
  // printed.
  const std::vector<std::string> names = co_await manager->service_names();
  obs::info(kLogTarget, "Deployment complete",
            {{"services", core::list_debug_text(names)}, {"deployed", deployed.size()}, {"failed", failed.size()}});
}

// The controller's task: a failure of the loop is only logged, the command still succeeds.
asio::awaitable<void> run_controller(std::shared_ptr<agent::AutoscaleController> controller) {
  std::optional<std::string> failure;
  try {
    // The controller pointer is moved in, but stop_on_ctrl_c holds its own copy, so the object
    // lives while either half runs.
    co_await agent::run_autoscale_controller(std::move(controller));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) obs::warn(kLogTarget, "Autoscale handle join error", {{"error", *failure}});
}

// The handler is installed before the prompt is printed, so a Ctrl+C right after the prompt
// reaches it instead of ending the process.
std::shared_ptr<asio::signal_set> ctrl_c_handler(asio::any_io_executor executor) {
  // Held by shared_ptr so the set outlives this function and stays with stop_on_ctrl_c while it
  // waits.
  auto signals = std::make_shared<asio::signal_set>(executor);
  boost::system::error_code ec;
  // The error_code overload lets a failure to add SIGINT be reported through fail_with_os_error
  // with the Ctrl+C message.
  signals->add(SIGINT, ec);
  if (ec) fail_with_os_error(ec.value(), "Failed to wait for Ctrl+C");
  return signals;
}

asio::awaitable<void> stop_on_ctrl_c(std::shared_ptr<asio::signal_set> signals,
                                     std::shared_ptr<agent::AutoscaleController> controller) {
  // as_tuple hands back the error code instead of throwing; the signal number is not used, since
  // only SIGINT was added.
  const auto [ec, number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) fail_with_os_error(ec.value(), "Failed to wait for Ctrl+C");
  std::cout << "\nShutting down...\n" << std::flush;
  obs::info(kLogTarget, "Received shutdown signal");
  // Only asks the controller to stop; the && in run_autoscaling still waits for run_controller to
  // return.
  controller->shutdown();
}

asio::awaitable<void> run_autoscaling(std::shared_ptr<agent::ServiceManager> manager,
                                      std::shared_ptr<agent::Runtime> runtime, spec::DeploymentSpec spec) {
  using namespace asio::experimental::awaitable_operators;
  // The controller shares the manager that deployed the services, so it scales the same
  // registrations.
  auto controller = std::make_shared<agent::AutoscaleController>(manager, std::move(runtime), kAutoscaleInterval);
  for (const auto& [name, service] : spec.services) {
    if (!agent::is_adaptive(service.scale)) continue;
    // Each adaptive service starts from the count now running (0 if the query fails), not from its
    // spec minimum.
    const std::size_t replicas = co_await replica_count_or_zero(manager, name);
    controller->register_service(name, service.scale, static_cast<std::uint32_t>(replicas));
  }
  const std::size_t count = controller->service_count();
  obs::info(kLogTarget, "Autoscale controller configured",
            {{"count", count}, {"interval_secs", static_cast<std::uint64_t>(kAutoscaleInterval.count())}});
  std::shared_ptr<asio::signal_set> signals = ctrl_c_handler(co_await asio::this_coro::executor);
  std::cout << "\nAutoscaling enabled for " << count << " service(s)\n"
            << "  Evaluation interval: " << kAutoscaleInterval.count() << "s\n"
            << "\nDeployment running with autoscaling. Press Ctrl+C to stop.\n"
            << std::flush;
  // Both halves run side by side; the signal half ends the loop through shutdown().
  asio::awaitable<void> loop = run_controller(controller);
  asio::awaitable<void> stop = stop_on_ctrl_c(signals, controller);
  // && waits for both halves; if one throws, the other is cancelled and the error leaves this
  // coroutine.
  co_await (std::move(loop) && std::move(stop));
  obs::info(kLogTarget, "Autoscale controller stopped");
}

}  // namespace

asio::awaitable<void> cmd_deploy(Deploy args, RuntimeKind runtime_kind, std::filesystem::path state_dir,
                                 asio::thread_pool::executor_type blocking) {
  // Parsing comes first, so a bad specification fails the dry run and the real run alike, before
  // any runtime is opened.
  const spec::DeploymentSpec spec = parse_spec_file(args.spec_path);
  if (args.dry_run) {
    obs::info(kLogTarget, "Dry run mode - validating only");
    std::cout << deployment_plan(spec) << std::flush;
    co_return;
  }

  // The runtime is opened before the plan is printed, so an unusable runtime fails without any
  // plan output.
  std::shared_ptr<agent::Runtime> runtime = co_await open_runtime(runtime_kind, state_dir, blocking);
  std::cout << deployment_plan(spec) << std::flush;

  auto manager = std::make_shared<agent::ServiceManager>(runtime, blocking);
  std::cout << "\n=== Deploying Services ===\n\n" << std::flush;
  std::vector<Deployed> deployed;
  std::vector<Failed> failed;
  // Services are deployed one at a time, in the order of spec.services; a failure is recorded and
  // the loop moves on.
  for (const auto& [name, service] : spec.services) {
    // `service` is passed by copy because spec is const and deploy_service takes the record by
    // value.
    std::variant<Deployed, Failed> outcome = co_await deploy_service(manager, name, service);
    if (auto* done = std::get_if<Deployed>(&outcome)) {
      deployed.push_back(std::move(*done));
    } else {
      failed.push_back(std::get<Failed>(std::move(outcome)));
    }
  }

  // Skipped when nothing deployed, since there would be no counts to wait for.
  if (!deployed.empty()) co_await wait_until_stable(manager, deployed);
  co_await print_summary(manager, spec, deployed, failed);
  // Throwing after the summary means a partial failure prints every result first and never starts
  // autoscaling.
  if (!failed.empty()) {
    throw CommandError(CommandError::Kind::Failed,
                       "Deployment completed with " + std::to_string(failed.size()) + " failed service(s)");
  }
  std::cout << "\nDeployment completed successfully!\n" << std::flush;

  bool adaptive = false;
  // One adaptive service is enough to start the controller loop; the others are not registered
  // with it.
  for (const auto& [name, service] : spec.services) adaptive = adaptive || agent::is_adaptive(service.scale);
  if (!adaptive) {
    std::cout << "No adaptive scaling configured - deployment is static.\n" << std::flush;
    co_return;
  }
  co_await run_autoscaling(manager, runtime, spec);
}

}  // namespace orvane::cli
