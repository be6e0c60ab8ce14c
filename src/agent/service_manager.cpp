/*
 * Keeps a registry of named services, each with its own map of replica containers, and scales them
 * by creating or removing containers through the Runtime. register_service stores or replaces a
 * service's specification and, when a proxy route table is configured, adds host routes for its
 * HTTP-like endpoints. scale_service then moves the replica count to a target under a manager-wide
 * semaphore and the service's own gate, adding replicas from count+1 upward or dropping those
 * above the target, and finally points the proxy at one loopback port per replica. Replica ids are
 * the service name plus a 1-based index, and scaling takes the map's size as the highest index in
 * use. All state sits in Shared, passed by shared_ptr into every coroutine.
 */
#include "orvane/agent/service_manager.h"

#include <exception>
#include <unordered_map>

#include "orvane/agent/agent_error.h"
#include "orvane/core/debug_text.h"
#include "orvane/core/guarded.h"
#include "orvane/core/semaphore.h"
#include "orvane/observability/log.h"
#include "orvane/proxy/route_table.h"

namespace orvane::agent {

namespace asio = boost::asio;
namespace obs = orvane::observability;

namespace {

constexpr std::string_view kTarget = "agent::service";
constexpr std::uint16_t kDefaultBackendPort = 8080;

// What scale recorded for a replica after it started; it is not refreshed from the runtime here.
struct ServiceContainer {
  ContainerId id;
  ContainerState state;
};

using ContainerMap = std::unordered_map<ContainerId, ServiceContainer, ContainerIdHash>;

// scale_gate admits one scale operation per service at a time, so two calls cannot number new
// replicas from the same count.
struct ServiceInstance {
  std::string name;
  std::shared_ptr<Runtime> runtime;
  core::Guarded<ContainerMap> containers;
  core::AsyncSemaphore scale_gate{1};
};

// Re-registering a service replaces spec but keeps instance, so its recorded containers survive
// the new specification.
struct Registered {
  std::shared_ptr<ServiceInstance> instance;
  std::shared_ptr<const spec::ServiceSpec> spec;  // swapped by a new registration
};

}  // namespace

struct ServiceManager::Shared {
  Shared(std::shared_ptr<Runtime> r, asio::thread_pool::executor_type pool, ServiceManagerOptions o)
      : runtime(std::move(r)), blocking(pool), options(std::move(o)) {}

  std::shared_ptr<Runtime> runtime;
  asio::thread_pool::executor_type blocking;
  ServiceManagerOptions options;
  // Limits how many scale operations run at once across all services; each is held for the whole
  // scale call.
  core::AsyncSemaphore scale_semaphore{kScalePermits};
  core::Guarded<std::unordered_map<std::string, Registered>> services;
};

namespace {

using Shared = ServiceManager::Shared;

AgentError service_not_found(const std::string& name) { return AgentError::not_found(name, "service not found"); }

// Returns a copy, so the shared_ptrs stay valid after the map's lock is released.
std::optional<Registered> find(const Shared& shared, const std::string& name) {
  return shared.services.read([&name](const auto& map) -> std::optional<Registered> {
    auto found = map.find(name);
    if (found == map.end()) return std::nullopt;
    return found->second;
  });
}

// Needs proxy_routes to be set; register_in checks it before calling. Example: endpoint "web" of
// service "api" with no deployment name routes host "web.api.default" to backend name
// "web.api.service", and, being named web, also host "api.default".
void register_proxy_routes(const Shared& shared, const std::string& service, const spec::ServiceSpec& spec) {
  proxy::ProxyRouteTable& table = *shared.options.proxy_routes;
  const std::string deployment = shared.options.deployment_name.value_or("default");
  for (const spec::EndpointSpec& endpoint : spec.endpoints) {
    // Plain TCP and UDP endpoints get no host-based route.
    if (endpoint.protocol == spec::Protocol::Tcp || endpoint.protocol == spec::Protocol::Udp) continue;
    const proxy::ProxyRoute route{service, {}, endpoint.name + "." + service + ".service",
                                  endpoint.protocol == spec::Protocol::Https};
    const std::string host = endpoint.name + "." + service + "." + deployment;
    table.add_route(host, endpoint.path, route);
    if (endpoint.name == "web" || endpoint.name == "http" || endpoint.name == "main") {
      table.add_route(service + "." + deployment, endpoint.path, route);
    }
    obs::debug(kTarget, "Registered proxy route",
               {{"service", service},
                {"endpoint", endpoint.name},
                {"host", host},
                {"path", core::optional_debug_text(endpoint.path)}});
  }
}

// Replica r (from 1) listens on the first HTTP-like endpoint's port + r - 1, wrapping at 65536.
std::vector<asio::ip::tcp::endpoint> backends_for(const spec::ServiceSpec& spec, std::uint32_t replicas) {
  std::uint16_t base = kDefaultBackendPort;
  for (const spec::EndpointSpec& endpoint : spec.endpoints) {
    if (endpoint.protocol == spec::Protocol::Http || endpoint.protocol == spec::Protocol::Https ||
        endpoint.protocol == spec::Protocol::Websocket) {
      base = endpoint.port;
      break;
    }
  }
  std::vector<asio::ip::tcp::endpoint> backends;
  backends.reserve(replicas);
  for (std::uint32_t i = 0; i < replicas; ++i) {
    backends.emplace_back(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(base + i));
  }
  return backends;
}

void update_proxy_backends(const Shared& shared, const std::string& service,
                           std::vector<asio::ip::tcp::endpoint> backends) {
  // Without a route table there is nothing to update.
  if (!shared.options.proxy_routes) return;
  shared.options.proxy_routes->update_backends(service, backends);
  obs::debug(kTarget, "Updated proxy backends", {{"service", service}});
}

// Best effort: the replica is already failing, so a failed removal is only logged.
asio::awaitable<void> discard_replica(std::shared_ptr<Runtime> runtime, ContainerId id) {
  try {
    co_await runtime->remove_container(id);
  } catch (const std::exception& e) {
    obs::warn(kTarget, "Failed to remove replica after failed start",
              {{"container", id.to_string()}, {"error", e.what()}});
  }
}

asio::awaitable<void> init_replica(std::shared_ptr<const Shared> shared, ContainerId id,
                                   std::shared_ptr<const spec::ServiceSpec> spec) {
  InitOrchestrator run{id,      spec->init.steps, BackoffConfig{}, 3, spec->errors, shared->blocking,
                       shared->options.sleep};
  // Fail runs the steps once; Restart and Backoff both go through run_with_retry, differing only
  // in the flag passed.
  switch (spec->errors.on_init_failure.action) {
    case spec::InitFailureAction::Fail:
      co_await run_steps(std::move(run));
      break;
    case spec::InitFailureAction::Restart:
      co_await run_with_retry(std::move(run), false);
      break;
    case spec::InitFailureAction::Backoff:
      co_await run_with_retry(std::move(run), true);
      break;
  }
}

asio::awaitable<void> add_replica(std::shared_ptr<const Shared> shared, std::shared_ptr<ServiceInstance> instance,
                                  std::shared_ptr<const spec::ServiceSpec> spec, std::uint32_t replica) {
  const ContainerId id{instance->name, replica};
  Runtime& runtime = *instance->runtime;
  // Each step's error carries the runtime's own display text as its reason: the messages users
  // see are made that way.
  try {
    // Each step wraps its failure in its own AgentError kind, so callers can tell pull, create and
    // start failures apart.
    co_await runtime.pull_image_with_policy(spec->image.name, spec->image.pull_policy);
  } catch (const std::exception& e) {
    throw AgentError::pull_failed(spec->image.name, e.what());
  }

  try {
    co_await runtime.create_container(id, spec);
  } catch (const std::exception& e) {
    // A failed creation cleans up after itself, and only after itself: what stands under the
    // same name (a replica an earlier run left running, say) is not this call's to remove.
    throw AgentError::create_failed(id.to_string(), e.what());
  }
  std::exception_ptr failure;
  // Only an AgentError from init is kept for cleanup; any other exception leaves this function at
  // once without discarding the container.
  try {
    co_await init_replica(shared, id, spec);
  } catch (const AgentError&) {
    failure = std::current_exception();
  }
  if (!failure) {
    try {
      co_await runtime.start_container(id);
    } catch (const std::exception& e) {
      failure = std::make_exception_ptr(AgentError::start_failed(id.to_string(), e.what()));
    }
  }
  // Cleanup runs before the original failure is rethrown, and discard_replica never throws, so the
  // rethrown error is the one callers see.
  if (failure) {
    // The container is this call's own: left behind, it would make every later scale-up trip
    // over the same id.
    co_await discard_replica(instance->runtime, id);
    std::rethrow_exception(failure);
  }
  // A replica is recorded only after it started, so the map's size counts running replicas only.
  instance->containers.write([&id](ContainerMap& map) {
    map.insert_or_assign(id, ServiceContainer{id, ContainerState{ContainerState::Kind::Running, 0, {}}});
  });
}

asio::awaitable<void> drop_replica(std::shared_ptr<ServiceInstance> instance, std::uint32_t replica) {
  const ContainerId id{instance->name, replica};
  // Erasing first makes dropping a replica that is not recorded a no-op; if stop or remove then
  // throws, the entry is already gone.
  const bool held = instance->containers.write([&id](ContainerMap& map) { return map.erase(id) > 0; });
  if (!held) co_return;
  co_await instance->runtime->stop_container(id, ServiceManager::kStopTimeout);
  co_await instance->runtime->remove_container(id);
}

asio::awaitable<void> scale(std::shared_ptr<Shared> shared, std::string name, std::uint32_t replicas) {
  // The manager-wide permit is taken before the service's gate; both are held until scale returns.
  core::AsyncSemaphore::Permit permit = co_await shared->scale_semaphore.acquire();
  std::optional<Registered> found = find(*shared, name);
  if (!found) throw service_not_found(name);
  const std::shared_ptr<ServiceInstance> instance = found->instance;
  core::AsyncSemaphore::Permit gate = co_await instance->scale_gate.acquire();
  // The specification as registered now, after any registration that came in meanwhile.
  const std::shared_ptr<const spec::ServiceSpec> spec = find(*shared, name)->spec;

  // Example: current 2 with target 4 adds replicas 3 and 4; target 1 drops replica 2. When an add
  // throws, replicas already added stay recorded and the proxy backends are left unchanged.
  const auto current =
      static_cast<std::uint32_t>(instance->containers.read([](const ContainerMap& map) { return map.size(); }));
  for (std::uint32_t r = current + 1; r <= replicas; ++r) co_await add_replica(shared, instance, spec, r);
  for (std::uint32_t r = replicas + 1; r <= current; ++r) co_await drop_replica(instance, r);

  // Backends come from the target count, not from the map.
  update_proxy_backends(*shared, name, backends_for(*spec, replicas));
}

// Cron is refused, and a Job is stored under a fresh instance that replaces any earlier entry,
// with no proxy routes. A Service gets its routes before being stored, and a repeat registration
// only swaps the spec.
asio::awaitable<void> register_in(std::shared_ptr<Shared> shared, std::string name, spec::ServiceSpec spec) {
  switch (spec.rtype) {
    case spec::ResourceType::Cron:
      throw AgentError::configuration("Cron scheduler not configured for cron job '" + name + "'");
    case spec::ResourceType::Job: {
      obs::warn(kTarget, "Job executor not configured, storing as service for reference", {{"job", name}});
      auto instance = std::make_shared<ServiceInstance>();
      instance->name = name;
      instance->runtime = shared->runtime;
      auto stored = std::make_shared<const spec::ServiceSpec>(std::move(spec));
      shared->services.write([&](auto& map) { map.insert_or_assign(name, Registered{instance, stored}); });
      co_return;
    }
    case spec::ResourceType::Service:
      break;
  }
  if (shared->options.proxy_routes) register_proxy_routes(*shared, name, spec);
  auto stored = std::make_shared<const spec::ServiceSpec>(std::move(spec));
  shared->services.write([&](auto& map) {
    auto found = map.find(name);
    if (found != map.end()) {
      found->second.spec = stored;
      return;
    }
    auto instance = std::make_shared<ServiceInstance>();
    instance->name = name;
    instance->runtime = shared->runtime;
    map.emplace(name, Registered{std::move(instance), stored});
  });
}

// An unknown name throws not-found here, whereas container_ids answers an empty list.
asio::awaitable<std::size_t> replica_count(std::shared_ptr<Shared> shared, std::string name) {
  std::optional<Registered> found = find(*shared, name);
  if (!found) throw service_not_found(name);
  co_return found->instance->containers.read([](const ContainerMap& map) { return map.size(); });
}

asio::awaitable<std::vector<ContainerId>> container_ids(std::shared_ptr<Shared> shared, std::string name) {
  std::optional<Registered> found = find(*shared, name);
  if (!found) co_return std::vector<ContainerId>{};
  co_return found->instance->containers.read([](const ContainerMap& map) {
    std::vector<ContainerId> ids;
    ids.reserve(map.size());
    for (const auto& [id, entry] : map) ids.push_back(id);
    return ids;
  });
}

asio::awaitable<std::vector<std::string>> names(std::shared_ptr<Shared> shared) {
  co_return shared->services.read([](const auto& map) {
    std::vector<std::string> out;
    out.reserve(map.size());
    for (const auto& [name, entry] : map) out.push_back(name);
    return out;
  });
}

}  // namespace

ServiceManager::ServiceManager(std::shared_ptr<Runtime> runtime, asio::thread_pool::executor_type blocking,
                               ServiceManagerOptions options)
    : shared_(std::make_shared<Shared>(std::move(runtime), blocking, std::move(options))) {
  // A caller that gives no sleep function gets core::sleep_for, which the init orchestrators are
  // then built with.
  if (!shared_->options.sleep) shared_->options.sleep = core::sleep_for;
}

asio::awaitable<void> ServiceManager::register_service(std::string name, spec::ServiceSpec spec) {
  // Passing shared_ keeps the manager's state alive for the coroutine even if the ServiceManager
  // itself is destroyed first.
  return register_in(shared_, std::move(name), std::move(spec));
}

asio::awaitable<void> ServiceManager::scale_service(std::string name, std::uint32_t replicas) {
  return scale(shared_, std::move(name), replicas);
}

asio::awaitable<std::size_t> ServiceManager::service_replica_count(std::string name) const {
  return replica_count(shared_, std::move(name));
}

asio::awaitable<std::vector<ContainerId>> ServiceManager::get_container_ids(std::string name) const {
  return container_ids(shared_, std::move(name));
}

asio::awaitable<std::vector<std::string>> ServiceManager::service_names() const { return names(shared_); }

}  // namespace orvane::agent
