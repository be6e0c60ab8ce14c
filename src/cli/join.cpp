/*
 * Runs the `join` command: decode the deployment join token, check its key against the API, fetch
 * and validate the deployment spec, pick the services, then open the container runtime. Starting
 * the services is raced against Ctrl+C with `||`; once the start succeeds the command waits for
 * Ctrl+C, and in both cases it removes the overlay before returning. Each service goes through
 * image pull, init steps, registration with one shared ServiceManager and scaling, in that order
 * and one service after another. A failure anywhere before the wait ends the command with a
 * CommandError that carries context.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "cluster_api.h"
#include "command_error.h"
#include "commands.h"
#include "join_tokens.h"
#include "orvane/agent/create_runtime.h"
#include "orvane/agent/service_manager.h"
#include "orvane/core/debug_text.h"
#include "orvane/init_actions/init_action.h"
#include "orvane/observability/log.h"
#include "orvane/overlay/overlay_manager.h"
#include "orvane/spec/json_reader.h"
#include "orvane/spec/loading.h"
#include "runtime_config.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;
using namespace std::chrono_literals;

// Handed to cluster_client once, so the verify call and the spec fetch share it through one
// client.
constexpr auto kRequestTimeout = 30s;
// An error body is the remote API's text: only this much of it reaches the terminal.
constexpr std::size_t kMaxShownBodyBytes = 4096;

using Services = std::vector<std::pair<std::string, spec::ServiceSpec>>;

// Every API call carries the join key as a bearer token and no body; a key "abc" gives the header
// "Authorization: Bearer abc".
core::HttpRequest api_request(std::string method, std::string url, const std::string& key) {
  core::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + key);
  return request;
}

// Client and token are taken by value so the coroutine frame owns them across the suspension. A
// transport error becomes "Failed to authenticate with API" with the cause; a reply that is not a
// success becomes a CommandError with its status and at most 4096 bytes of body.
asio::awaitable<void> verify_key(core::HttpClient client, JoinToken token) {
  obs::info(kLogTarget, "Authenticating with API...");
  ClusterReply reply;
  try {
    auto sending = exchange(client, api_request("POST", token.api_endpoint + "/api/v1/auth/verify", token.key));
    reply = co_await std::move(sending);
  } catch (const std::exception&) {
    fail_with_context("Failed to authenticate with API");
  }
  if (!reply.success()) {
    throw CommandError(CommandError::Kind::Failed, "Authentication failed: " + reply.status_and_body(kMaxShownBodyBytes));
  }
  obs::info(kLogTarget, "Authentication successful");
  std::cout << "Authentication successful\n" << std::flush;
}

asio::awaitable<spec::DeploymentSpec> fetch_spec(core::HttpClient client, JoinToken token) {
  obs::info(kLogTarget, "Fetching deployment spec from API...");
  // The name goes in as one path segment, so no token can point the key at another route.
  const std::string url = token.api_endpoint + "/api/v1/deployments/" + path_segment(token.deployment) + "/spec";
  ClusterReply reply;
  try {
    auto sending = exchange(client, api_request("GET", url, token.key));
    reply = co_await std::move(sending);
  } catch (const std::exception&) {
    fail_with_context("Failed to fetch deployment spec");
  }
  if (!reply.success()) {
    throw CommandError(CommandError::Kind::Failed,
                       "Failed to fetch deployment spec: " + reply.status_and_body(kMaxShownBodyBytes));
  }
  spec::DeploymentSpec deployment;
  try {
    // A failure recorded while the body was read is thrown here, so it is reported as a parse
    // failure with that cause instead of the body being parsed.
    if (reply.body_failure) std::rethrow_exception(reply.body_failure);
    deployment = spec::from_json_slice(reply.body);
  } catch (const std::exception&) {
    fail_with_context("Failed to parse deployment spec");
  }
  // It came from elsewhere: nothing of it runs before it passes the checks a local file passes.
  try {
    spec::validate_deployment(deployment);
  } catch (const std::exception&) {
    fail_with_context("Fetched deployment spec is invalid");
  }
  co_return deployment;
}

// A named service yields just that one entry, or an error when the deployment lacks it; no name
// yields every service in the order the deployment's map iterates. Specs are copied, since each is
// later moved into its own join.
Services choose_services(const spec::DeploymentSpec& deployment, const std::optional<std::string>& wanted) {
  Services chosen;
  if (wanted) {
    const spec::ServiceSpec* found = deployment.services.find(*wanted);
    if (found == nullptr) {
      throw CommandError(CommandError::Kind::Failed, "Service '" + core::printable(*wanted) + "' not found in deployment");
    }
    chosen.emplace_back(*wanted, *found);
  } else {
    for (const auto& [name, service] : deployment.services) chosen.emplace_back(name, service);
  }
  return chosen;
}

// An explicit nonzero count wins; otherwise the scale spec decides, and 1 covers any other
// variant. Example: replicas 0 with Adaptive min 2 gives 2; replicas 3 gives 3 whatever the spec
// says.
std::uint32_t replica_target(std::uint32_t replicas, const spec::ScaleSpec& scale) {
  if (replicas != 0) return replicas;
  if (const auto* adaptive = std::get_if<spec::ScaleSpec::Adaptive>(&scale.variant)) return adaptive->min;
  if (const auto* fixed = std::get_if<spec::ScaleSpec::Fixed>(&scale.variant)) return fixed->replicas;
  return 1;
}

// Each step once on this host, before any replica; every failure ends the join.
asio::awaitable<void> run_init_steps(std::string name, spec::ServiceSpec service,
                                     asio::thread_pool::executor_type blocking) {
  const std::vector<spec::InitStep>& steps = service.init.steps;
  if (steps.empty()) co_return;
  std::cout << "  Running " << steps.size() << " init step(s)...\n" << std::flush;
  for (const spec::InitStep& step : steps) {
    obs::info(kLogTarget, "Running init step", {{"service", name}, {"step", step.id}});
    std::cout << "    Step: " << core::printable(step.id) << "\n" << std::flush;
    init_actions::InitAction action;
    try {
      // The action is built before it runs, so a bad `uses` is reported as an invalid action
      // rather than as the step failing.
      action = init_actions::from_spec(step.uses, step.with);
    } catch (const std::exception&) {
      fail_with_context("Invalid init action: " + core::printable(step.uses));
    }
    try {
      co_await init_actions::execute(std::move(action), blocking);
    } catch (const std::exception&) {
      fail_with_context("Init step '" + core::printable(step.id) + "' failed");
    }
    obs::info(kLogTarget, "Init step completed", {{"service", name}, {"step", step.id}});
  }
}

// Each stage wraps its own failure with the service's name, and the first one ends this service
// and, through the caller's loop, the whole start.
asio::awaitable<void> join_service(std::shared_ptr<agent::ServiceManager> manager,
                                   std::shared_ptr<agent::Runtime> runtime, std::string name,
                                   spec::ServiceSpec service, std::uint32_t replicas,
                                   asio::thread_pool::executor_type blocking) {
  // Name and image are copied out first because `service` is moved into register_service below.
  const std::string shown = core::printable(name);
  const std::string image = service.image.name;
  obs::info(kLogTarget, "Joining service", {{"service", name}});
  std::cout << "Joining service: " << shown << "\n  Pulling image: " << core::printable(image) << "...\n"
            << std::flush;
  try {
    co_await runtime->pull_image(image);
  } catch (const std::exception&) {
    fail_with_context("Failed to pull image for service '" + shown + "'");
  }
  obs::info(kLogTarget, "Image pulled", {{"service", name}, {"image", image}});
  std::cout << "  Image pulled successfully\n" << std::flush;

  // Takes copies of name and service, since both are still needed for registration.
  co_await run_init_steps(name, service, blocking);

  // Worked out before the move below, which leaves service.scale in a moved-from state.
  const std::uint32_t target = replica_target(replicas, service.scale);
  try {
    co_await manager->register_service(name, std::move(service));
  } catch (const std::exception&) {
    fail_with_context("Failed to register service '" + shown + "'");
  }
  obs::info(kLogTarget, "Service registered", {{"service", name}});

  std::cout << "  Scaling to " << target << " replica(s)...\n" << std::flush;
  try {
    co_await manager->scale_service(name, target);
  } catch (const std::exception&) {
    fail_with_context("Failed to scale service '" + shown + "'");
  }
  obs::info(kLogTarget, "Service joined", {{"service", name}, {"replicas", target}});
  std::cout << "  Service '" << shown << "' joined with " << target << " replica(s)\n" << std::flush;
}

// From the overlay to "Press Ctrl+C": the part of the join that a Ctrl+C may cut short.
asio::awaitable<void> start_services(std::shared_ptr<overlay::OverlayManager> overlay,
                                     std::shared_ptr<agent::Runtime> runtime, Services services,
                                     std::uint32_t replicas, asio::thread_pool::executor_type blocking) {
  // The overlay is best effort: any failure but cancellation is kept as text and warned about, and
  // the services still start on a manager built with this overlay.
  std::optional<std::string> failure;
  try {
    co_await overlay->setup_global_overlay();
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;  // Ctrl+C: no warning, on to the clean-up
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    obs::warn(kLogTarget, "Failed to setup global overlay (non-fatal): " + *failure);
    std::cout << "Warning: Overlay network setup failed: " << *failure << "\n" << std::flush;
  } else {
    obs::info(kLogTarget, "Global overlay network created");
    std::cout << "Global overlay network created\n" << std::flush;
  }
  auto manager = std::make_shared<agent::ServiceManager>(agent::ServiceManager::with_overlay(runtime, blocking, overlay));

  std::cout << "\n=== Starting Services ===\n\n" << std::flush;
  // Sequential: the next service starts only after the previous one has scaled; each spec is moved
  // out of the list.
  for (auto& [name, service] : services) {
    co_await join_service(manager, runtime, name, std::move(service), replicas, blocking);
  }
  std::cout << "\n=== Join Complete ===\nServices are running. Press Ctrl+C to leave the deployment.\n" << std::flush;
}

// The failure comes back as a value: `||` ends at the first side that succeeds, so a thrown
// failure would wait for Ctrl+C.
asio::awaitable<std::exception_ptr> start_services_or_failure(std::shared_ptr<overlay::OverlayManager> overlay,
                                                              std::shared_ptr<agent::Runtime> runtime,
                                                              Services services, std::uint32_t replicas,
                                                              asio::thread_pool::executor_type blocking) {
  // A null pointer means every service started.
  try {
    co_await start_services(std::move(overlay), std::move(runtime), std::move(services), replicas, blocking);
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

// as_tuple turns the wait's error into a value; any error, cancellation included, is thrown as an
// OS error with context.
asio::awaitable<void> wait_for_ctrl_c(std::shared_ptr<asio::signal_set> signals) {
  const auto [ec, signal_number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  (void)signal_number;
  if (ec) fail_with_os_error(ec.value(), "Failed to wait for Ctrl+C");
}

}  // namespace

// The token's length is logged rather than its text, since the token carries the API key.
asio::awaitable<void> cmd_join(Join args, RuntimeKind runtime_kind, std::filesystem::path state_dir,
                               asio::thread_pool::executor_type blocking) {
  using namespace asio::experimental::awaitable_operators;
  if (args.service) {
    obs::info(kLogTarget, "Joining deployment",
              {{"token_len", args.token.size()}, {"service", *args.service}, {"replicas", args.replicas}});
  } else {
    obs::info(kLogTarget, "Joining deployment", {{"token_len", args.token.size()}, {"replicas", args.replicas}});
  }
  const JoinToken token = decode_join_token(args.token);
  obs::info(kLogTarget, "Joining deployment", {{"api_endpoint", token.api_endpoint}, {"deployment", token.deployment}});
  std::cout << "Joining deployment: " << core::printable(token.deployment) << "\n"
            << "API endpoint: " << core::printable(token.api_endpoint) << "\n"
            << std::flush;
  // Only a warning: the join still goes on over the plain endpoint.
  if (sent_in_clear(token.api_endpoint)) {
    obs::warn(kLogTarget, "The join key goes to the API unencrypted; use an https:// endpoint",
              {{"api_endpoint", token.api_endpoint}});
  }

  const core::HttpClient client = cluster_client(blocking, kRequestTimeout);
  // The key is checked first, so a rejected key stops the command before any spec is requested.
  co_await verify_key(client, token);
  const spec::DeploymentSpec deployment = co_await fetch_spec(client, token);
  obs::info(kLogTarget, "Fetched deployment spec",
            {{"deployment", deployment.deployment}, {"services", deployment.services.size()}});
  std::cout << "Fetched deployment spec: " << deployment.services.size() << " services\n" << std::flush;

  // The --service argument takes precedence over a service named in the token; neither means every
  // service.
  Services services = choose_services(deployment, args.service ? args.service : token.service);
  std::cout << "\nServices to join:\n";
  for (const auto& [name, service] : services) {
    std::cout << "  - " << core::printable(name) << " (image: " << core::printable(service.image.name) << ")\n";
  }
  std::cout << std::flush;

  // Opened only after the spec is fetched and validated and the services chosen, so a bad token or
  // spec fails without touching the runtime.
  std::shared_ptr<agent::Runtime> runtime = co_await open_runtime(runtime_kind, state_dir, blocking);

  // From here on a Ctrl+C ends the join with the overlay cleaned up, also while services start.
  auto signals = std::make_shared<asio::signal_set>(co_await asio::this_coro::executor);
  // The error_code form of add, so a failure ends the command with the OS error and context.
  boost::system::error_code ec;
  signals->add(SIGINT, ec);
  if (ec) fail_with_os_error(ec.value(), "Failed to wait for Ctrl+C");
  // Named after the deployment from the fetched spec, and shared by the start side and the
  // clean-up below.
  auto overlay = std::make_shared<overlay::OverlayManager>(deployment.deployment);
  // Index 0 is the start side finishing first, carrying its failure or null; index 1 is Ctrl+C
  // arriving first, which cancels the start.
  const std::variant<std::exception_ptr, std::monostate> first =
      co_await (start_services_or_failure(overlay, runtime, std::move(services), args.replicas, blocking) ||
                wait_for_ctrl_c(signals));
  if (first.index() == 0) {
    // A start failure is rethrown here and leaves the command before the clean-up below.
    if (const std::exception_ptr failure = std::get<0>(first)) std::rethrow_exception(failure);
    // A signal that comes while no wait is pending is kept by the set for the next wait.
    co_await wait_for_ctrl_c(signals);
  }

  std::cout << "\nShutting down...\n" << std::flush;
  obs::info(kLogTarget, "Received shutdown signal, cleaning up");
  obs::info(kLogTarget, "Cleaning up overlay networks");
  // Reached after Ctrl+C, whether it came during the start or after it.
  co_await overlay->cleanup();
  obs::info(kLogTarget, "Overlay networks cleaned up");
  std::cout << "Goodbye!\n" << std::flush;
}

}  // namespace orvane::cli
