#include "orvane/agent/oci_runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <variant>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/cgroup_stats.h"
#include "orvane/agent/env.h"
#include "orvane/core/blocking.h"
#include "orvane/core/remove_tree.h"
#include "orvane/core/unique_fd.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"
#include "orvane/registry/blob_cache.h"
#include "orvane/registry/image_puller.h"
#include "orvane/registry/layer_unpacker.h"
#include "orvane/registry/registry_error.h"
#include "runc.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace obs = orvane::observability;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "agent::oci_runtime";
constexpr std::chrono::milliseconds kStopPoll{100};
constexpr std::chrono::milliseconds kWaitPoll{100};
constexpr std::chrono::seconds kWaitLimit{3600};
const fs::path kCgroupRoot = "/sys/fs/cgroup";

std::string_view policy_name(spec::PullPolicy policy) {
  switch (policy) {
    case spec::PullPolicy::Always:
      return "Always";
    case spec::PullPolicy::IfNotPresent:
      return "IfNotPresent";
    case spec::PullPolicy::Never:
      return "Never";
  }
  return "IfNotPresent";
}

// The name becomes a path component, a runc id and part of a cgroup path: it must not be able
// to leave the directories it is joined to or carry the cgroup path's ":" separator.
void check_container_name(const std::string& service) {
  const bool safe_first = !service.empty() && std::isalnum(static_cast<unsigned char>(service.front()));
  const bool safe_rest = std::ranges::all_of(service, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
  if (!safe_first || !safe_rest) {
    throw AgentError::invalid_spec("service name '" + service +
                                   "' cannot name a container: use letters, digits, '-', '_' and '.', "
                                   "beginning with a letter or digit");
  }
}

std::string io_text(const std::system_error& e) { return e.code().message(); }

std::string words_debug(const std::vector<std::string>& words) {
  std::string text = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    for (char c : words[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "]";
}

// Parents with the process's default mode, the directory itself private to root. Whatever
// else stands in its place (a file, a link) is refused, not followed.
void create_private_dir(const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  if (::mkdir(path.c_str(), 0700) == 0) return;
  if (errno != EEXIST) throw std::system_error(errno, std::system_category(), "mkdir");
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::system_error(errno, std::system_category(), "lstat");
  if (!S_ISDIR(info.st_mode)) throw std::system_error(ENOTDIR, std::system_category(), "mkdir");
}

// A planted link cannot redirect the write: the last component is never followed.
core::UniqueFd open_for_writing(const fs::path& path, mode_t mode) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) throw std::system_error(errno, std::system_category(), "open");
  return fd;
}

// config.json holds resolved environment values: readable by root alone.
void write_private_file(const fs::path& path, const std::string& text) {
  const core::UniqueFd fd = open_for_writing(path, 0600);
  if (::fchmod(fd.get(), 0600) != 0) throw std::system_error(errno, std::system_category(), "fchmod");
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::system_category(), "write");
    done += static_cast<std::size_t>(n);
  }
}

// The whole file when it exists and is UTF-8 text.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!core::is_utf8(text)) return std::nullopt;
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

std::string new_exec_id() {
  std::random_device random;
  std::uint8_t bytes[16];
  for (std::size_t i = 0; i < sizeof bytes; i += 4) {
    const std::uint32_t word = random();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Runs a blocking library step; a failure other than the step's own AgentError is a join
// failure, reported through `join_failure`.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> library_step(asio::thread_pool::executor_type pool, F step,
                                                        AgentError (*join_failure)(std::string, std::string),
                                                        std::string id) {
  try {
    auto operation = core::run_blocking(pool, std::move(step));
    co_return co_await std::move(operation);
  } catch (const AgentError&) {
    throw;
  } catch (const std::exception& e) {
    throw join_failure(std::move(id), std::string("task join error: ") + e.what());
  }
}

// Holds LIBRARY_LOCK around `step`; an exception other than AgentError poisons it.
template <class F>
std::invoke_result_t<F&> under_library_lock(AgentError (*refused)(std::string, std::string), const std::string& name,
                                            F step) {
  std::unique_lock lock(runc::LIBRARY_LOCK.mutex);
  if (runc::LIBRARY_LOCK.poisoned) throw refused(name, runc::kPoisonedText);
  try {
    return step();
  } catch (const AgentError&) {
    throw;
  } catch (...) {
    runc::LIBRARY_LOCK.poisoned = true;
    throw;
  }
}

void library_create(const std::string& name, const fs::path& root, const fs::path& bundle, bool use_systemd,
                    core::UniqueFd stdout_log, core::UniqueFd stderr_log) {
  under_library_lock(&AgentError::create_failed, name, [&] {
    std::vector<std::string> args;
    if (use_systemd) args.push_back("--systemd-cgroup");
    args.insert(args.end(), {"create", "--bundle", bundle.string(), "--pid-file", (bundle / "init.pid").string(), name});
    const runc::Result result = runc::run(root, args, {stdout_log.get(), stderr_log.get()});
    if (!result.ok()) throw AgentError::create_failed(name, "failed to create container: " + result.error_text());
  });
}

std::optional<std::uint32_t> library_start(const std::string& name, const fs::path& root) {
  return under_library_lock(&AgentError::start_failed, name, [&] {
    const runc::Loaded loaded = runc::state(root, name);
    if (!loaded.state) throw AgentError::start_failed(name, "failed to load container: " + loaded.error);
    const runc::Result started = runc::run(root, {"start", name});
    if (!started.ok()) throw AgentError::start_failed(name, "failed to start container: " + started.error_text());
    const runc::Loaded after = runc::state(root, name);
    return after.state ? after.state->pid : loaded.state->pid;
  });
}

void library_signal(const fs::path& root, const std::string& name, int signal) {
  const runc::Loaded loaded = runc::state(root, name);
  if (!loaded.state) throw AgentError::not_found(name, "failed to load container: " + loaded.error);
  const std::string& status = loaded.state->status;
  if (status != "created" && status != "running" && status != "paused") return;
  const runc::Result result = runc::run(root, {"kill", name, signal == SIGKILL ? "KILL" : "TERM"});
  if (result.ok()) return;
  if (signal == SIGKILL) {
    obs::warn(kTarget, "SIGKILL failed: " + result.error_text());
  } else {
    obs::debug(kTarget, "SIGTERM failed (container may already be stopped): " + result.error_text());
  }
}

ContainerState state_from_status(const std::string& status) {
  if (status == "running") return ContainerState{ContainerState::Kind::Running, 0, {}};
  if (status == "stopped") return ContainerState::exited(0);
  if (status == "paused") return ContainerState{ContainerState::Kind::Paused, 0, {}};
  return ContainerState{};  // creating, created
}

void unpack_layers(const fs::path& rootfs, const std::vector<registry::Layer>& layers) {
  const auto corrupted = [](const std::string& text) {
    return registry::RegistryError(registry::CacheError(registry::CacheError::Kind::Corrupted, text));
  };
  if (layers.empty()) throw corrupted("no layers to unpack");
  if (::mkdir(rootfs.c_str(), 0755) != 0 && errno != EEXIST) {
    throw registry::RegistryError(registry::CacheError(registry::CacheError::Kind::Io, std::strerror(errno)));
  }
  const registry::LayerUnpacker unpacker(rootfs);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].data.empty()) throw corrupted("layer " + std::to_string(i) + " is empty");
    obs::debug("registry::unpack", "unpacking layer",
               {{"layer", i}, {"media_type", layers[i].media_type}, {"size", layers[i].data.size()}});
    unpacker.unpack_layer(layers[i].data, layers[i].media_type);
  }
  if (!registry::dir_has_entries(rootfs)) throw corrupted("rootfs empty after unpacking all layers");
}

}  // namespace

std::string container_dir_name(const ContainerId& id) { return id.service + "-" + std::to_string(id.replica); }

OciRuntime::OciRuntime(OciRuntimeConfig config, registry::AuthResolver auth_resolver, StorageManager storage_manager,
                       asio::thread_pool::executor_type blocking)
    : config_(std::move(config)),
      auth_resolver_(std::move(auth_resolver)),
      blocking_(blocking),
      storage_manager_(std::move(storage_manager)) {}

fs::path OciRuntime::log_dir(const ContainerId& id) const { return config_.bundle_dir / container_dir_name(id) / "logs"; }

std::optional<ContainerEntry> OciRuntime::container_entry(const ContainerId& id) const {
  return container_map_.read([name = container_dir_name(id)](const auto& map) -> std::optional<ContainerEntry> {
    if (auto found = map.find(name); found != map.end()) return found->second;
    return std::nullopt;
  });
}

// ---- pulls

asio::awaitable<void> OciRuntime::pull_image(std::string image) {
  const obs::Span span(obs::LogLevel::Info, kTarget, "pull_image",
                       {{"image", image}, {"otel.name", "image.pull"}, {"container.image.name", image}});
  co_await pull_image_with_policy(std::move(image), spec::PullPolicy::IfNotPresent);
}

asio::awaitable<void> OciRuntime::pull_image_with_policy(std::string image, spec::PullPolicy policy) {
  const obs::Span span(obs::LogLevel::Info, kTarget, "pull_image_with_policy",
                       {{"image", image},
                        {"policy", policy_name(policy)},
                        {"otel.name", "image.pull"},
                        {"container.image.name", image},
                        {"pull_policy", policy_name(policy)}});
  auto cache = std::make_shared<registry::BlobCache>(registry::BlobCache::kDefaultMaxBytes);
  if (policy == spec::PullPolicy::Never) {
    obs::debug(span, kTarget, "pull policy is Never, skipping pull", {{"image", image}});
    co_return;
  }
  const registry::ImagePuller puller(cache, blocking_);
  registry::RegistryCredentials credentials = auth_resolver_.resolve_for_image(image);
  obs::info(span, kTarget, "pulling image layers to cache", {{"image", image}});
  std::size_t layer_count = 0;
  try {
    const std::vector<registry::Layer> layers = co_await puller.pull_image(image, std::move(credentials));
    layer_count = layers.size();
  } catch (const registry::RegistryError& e) {
    throw AgentError::pull_failed(image, std::string("failed to pull image: ") + e.what());
  }
  obs::info(span, kTarget, "image layers cached", {{"image", image}, {"layer_count", layer_count}});
}

// ---- creation

asio::awaitable<VolumePaths> OciRuntime::prepare_volumes(std::string name,
                                                         std::shared_ptr<const spec::ServiceSpec> spec) {
  VolumePaths paths;
  const core::AsyncSemaphore::Permit lock = co_await storage_lock_.acquire();
  for (const spec::StorageSpec& entry : spec->storage) {
    if (const auto* named = std::get_if<spec::StorageNamed>(&entry.variant)) {
      fs::path path;
      try {
        path = storage_manager_.ensure_volume(named->name);
      } catch (const StorageError& e) {
        throw AgentError::create_failed(name, "failed to ensure volume '" + named->name + "': " + e.what());
      }
      try {
        storage_manager_.attach_volume(named->name, name);
      } catch (const StorageError& e) {
        throw AgentError::create_failed(name, "failed to attach volume '" + named->name + "': " + e.what());
      }
      paths.insert_or_assign(named->name, path);
    } else if (const auto* anonymous = std::get_if<spec::StorageAnonymous>(&entry.variant)) {
      try {
        paths.insert_or_assign(anonymous_volume_key(anonymous->target),
                               storage_manager_.create_anonymous_volume(name, anonymous->target));
      } catch (const StorageError& e) {
        throw AgentError::create_failed(name,
                                        "failed to create anonymous volume for '" + anonymous->target + "': " + e.what());
      }
    } else if (const auto* s3 = std::get_if<spec::StorageS3>(&entry.variant)) {
      fs::path mount;
      try {
        mount = co_await storage_manager_.mount_s3(s3->bucket, s3->prefix, s3->endpoint, name);
      } catch (const StorageError& e) {
        throw AgentError::create_failed(name, "failed to mount S3 bucket '" + s3->bucket + "': " + e.what());
      }
      paths.insert_or_assign(s3_volume_key(s3->bucket, s3->prefix), mount);
    }
  }
  co_return paths;
}

asio::awaitable<void> OciRuntime::create_container(ContainerId id, std::shared_ptr<const spec::ServiceSpec> spec) {
  const std::string name = container_dir_name(id);
  const obs::Span span(obs::LogLevel::Info, kTarget, "create_container",
                       {{"id", debug_text(id)},
                        {"otel.name", "container.create"},
                        {"container.id", name},
                        {"service.name", id.service},
                        {"service.replica", id.replica},
                        {"container.image.name", spec->image.name}});
  check_container_name(id.service);
  check_storage_entries(*spec);
  obs::info(span, kTarget, fmt::format("Creating container {} from image {}", name, spec->image.name));
  const fs::path bundle = fs::absolute(config_.bundle_dir / name);
  const fs::path rootfs = bundle / "rootfs";

  try {
    auto operation = core::run_blocking(blocking_, [bundle] { create_private_dir(bundle); });
    co_await std::move(operation);
  } catch (const std::system_error& e) {
    throw AgentError::create_failed(name, "failed to create bundle directory: " + io_text(e));
  }

  std::vector<registry::Layer> layers;
  {
    const registry::ImagePuller puller(std::make_shared<registry::BlobCache>(registry::BlobCache::kDefaultMaxBytes),
                                       blocking_);
    registry::RegistryCredentials credentials = auth_resolver_.resolve_for_image(spec->image.name);
    try {
      layers = co_await puller.pull_image(spec->image.name, std::move(credentials));
    } catch (const registry::RegistryError& e) {
      throw AgentError::pull_failed(spec->image.name, std::string("failed to pull image: ") + e.what());
    }
  }
  obs::debug(span, kTarget, "extracting layers to container rootfs", {{"container", name}, {"layer_count", layers.size()}});

  // Unpacking is long file-system work: it goes to the blocking pool like the rest.
  try {
    auto operation = core::run_blocking(blocking_, [rootfs, layers = std::move(layers)] { unpack_layers(rootfs, layers); });
    co_await std::move(operation);
  } catch (const registry::RegistryError& e) {
    throw AgentError::create_failed(name, std::string("failed to extract rootfs: ") + e.what());
  }

  const VolumePaths volume_paths = co_await prepare_volumes(name, spec);

  const std::string cgroups_path = config_.use_systemd ? "system.slice:orvane:" + name : "/orvane/" + name;
  const nlohmann::ordered_json document = build_oci_spec(id, *spec, volume_paths, cgroups_path);
  std::string text;
  try {
    text = document.dump(2);
  } catch (const nlohmann::json::exception& e) {
    throw AgentError::create_failed(name, std::string("failed to serialize OCI spec: ") + e.what());
  }
  try {
    auto operation = core::run_blocking(blocking_, [path = bundle / "config.json", text = std::move(text)] {
      write_private_file(path, text);
    });
    co_await std::move(operation);
  } catch (const std::system_error& e) {
    throw AgentError::create_failed(name, "failed to write config.json: " + io_text(e));
  }

  const fs::path logs = bundle / "logs";
  try {
    auto operation = core::run_blocking(blocking_, [logs] { fs::create_directories(logs); });
    co_await std::move(operation);
  } catch (const std::system_error& e) {
    throw AgentError::create_failed(id.to_string(), "failed to create log dir: " + io_text(e));
  }
  core::UniqueFd stdout_log;
  core::UniqueFd stderr_log;
  try {
    stdout_log = open_for_writing(logs / "stdout.log", 0666);
  } catch (const std::system_error& e) {
    throw AgentError::create_failed(id.to_string(), "failed to create stdout log: " + io_text(e));
  }
  try {
    stderr_log = open_for_writing(logs / "stderr.log", 0666);
  } catch (const std::system_error& e) {
    throw AgentError::create_failed(id.to_string(), "failed to create stderr log: " + io_text(e));
  }

  const OciRuntimeConfig config = config_;
  auto operation = library_step(
      blocking_,
      [name, root = fs::absolute(config.state_dir), bundle, systemd = config.use_systemd,
       out = std::make_shared<core::UniqueFd>(std::move(stdout_log)),
       err = std::make_shared<core::UniqueFd>(std::move(stderr_log))] {
        library_create(name, root, bundle, systemd, std::move(*out), std::move(*err));
      },
      &AgentError::create_failed, name);
  co_await std::move(operation);

  ContainerEntry entry{spec->image.name, bundle, rootfs, logs / "stdout.log", logs / "stderr.log", std::nullopt};
  container_map_.write([&](auto& map) { map.insert_or_assign(name, std::move(entry)); });
  obs::info(span, kTarget, fmt::format("Container {} created successfully", name));
}

// ---- start and stop

asio::awaitable<void> OciRuntime::start_container(ContainerId id) {
  const std::string name = container_dir_name(id);
  const obs::Span span(obs::LogLevel::Info, kTarget, "start_container",
                       {{"id", debug_text(id)},
                        {"otel.name", "container.start"},
                        {"container.id", name},
                        {"service.name", id.service}});
  obs::info(span, kTarget, "Starting container " + name);
  auto operation = library_step(
      blocking_, [name, root = fs::absolute(config_.state_dir)] { return library_start(name, root); },
      &AgentError::start_failed, id.to_string());
  const std::optional<std::uint32_t> pid = co_await std::move(operation);
  container_map_.write([&](auto& map) {
    if (auto found = map.find(name); found != map.end()) found->second.pid = pid;
  });
  obs::info(span, kTarget,
            fmt::format("Container {} started with PID {}", name,
                        pid ? "Some(" + std::to_string(*pid) + ")" : std::string("None")));
}

asio::awaitable<void> OciRuntime::stop_container(ContainerId id, std::chrono::nanoseconds timeout) {
  const std::string name = container_dir_name(id);
  const std::string timeout_text = short_duration_text(timeout);
  const obs::Span span(
      obs::LogLevel::Info, kTarget, "stop_container",
      {{"id", debug_text(id)},
       {"timeout", timeout_text},
       {"otel.name", "container.stop"},
       {"container.id", name},
       {"service.name", id.service},
       {"timeout_ms", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())}});
  obs::info(span, kTarget, fmt::format("Stopping container {} with {} timeout", name, timeout_text));
  const fs::path root = fs::absolute(config_.state_dir);

  auto operation = library_step(
      blocking_, [root, name] { library_signal(root, name, SIGTERM); }, &AgentError::not_found, name);
  co_await std::move(operation);
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started <= timeout) {
    const ContainerState state = co_await container_state(id);
    if (state.kind == ContainerState::Kind::Exited || state.kind == ContainerState::Kind::Failed) {
      obs::info(span, kTarget, fmt::format("Container {} stopped gracefully", name));
      co_return;
    }
    co_await sleep_for(kStopPoll);
  }
  obs::debug(span, kTarget, fmt::format("Container {} did not stop gracefully, sending SIGKILL", name));
  auto kill = library_step(
      blocking_, [root, name] { library_signal(root, name, SIGKILL); }, &AgentError::not_found, name);
  co_await std::move(kill);
  obs::info(span, kTarget, fmt::format("Container {} killed", name));
}

// ---- removal and state

asio::awaitable<void> OciRuntime::remove_container(ContainerId id) {
  const std::string name = container_dir_name(id);
  const obs::Span span(obs::LogLevel::Info, kTarget, "remove_container",
                       {{"id", debug_text(id)},
                        {"otel.name", "container.remove"},
                        {"container.id", name},
                        {"service.name", id.service}});
  obs::info(span, kTarget, "Removing container " + name);
  const fs::path root = fs::absolute(config_.state_dir);
  try {
    auto operation = core::run_blocking(blocking_, [root, name] {
      const runc::Loaded loaded = runc::state(root, name);
      if (!loaded.state) {
        obs::warn(kTarget, "Failed to load container " + name + " from the library (may already be removed): " +
                               loaded.error);
        return;
      }
      const runc::Result deleted = runc::run(root, {"delete", "--force", name});
      if (!deleted.ok()) obs::warn(kTarget, "Library delete failed for " + name + ": " + deleted.error_text());
    });
    co_await std::move(operation);
  } catch (const std::exception& e) {
    obs::warn(span, kTarget, std::string("Blocking task failed during remove: ") + e.what());
  }

  const fs::path bundle = config_.bundle_dir / name;
  std::error_code missing;
  if (fs::symlink_status(bundle, missing).type() != fs::file_type::not_found && !missing) {
    try {
      auto operation = core::run_blocking(blocking_, [bundle] { core::remove_tree(bundle); });
      co_await std::move(operation);
    } catch (const std::system_error& e) {
      const AgentError error = AgentError::create_failed(id.to_string(), "failed to remove bundle: " + io_text(e));
      obs::warn(span, kTarget, fmt::format("Failed to cleanup bundle for {}: {}", name, error.what()));
    }
  }
  const fs::path state = config_.state_dir / name;
  if (fs::symlink_status(state, missing).type() != fs::file_type::not_found && !missing) {
    try {
      auto operation = core::run_blocking(blocking_, [state] { core::remove_tree(state); });
      co_await std::move(operation);
    } catch (const std::system_error& e) {
      obs::warn(span, kTarget, fmt::format("Failed to remove state dir {}: {}", state.string(), io_text(e)));
    }
  }
  {
    const core::AsyncSemaphore::Permit lock = co_await storage_lock_.acquire();
    try {
      storage_manager_.cleanup_anonymous_volumes(name);
    } catch (const StorageError& e) {
      obs::warn(span, kTarget, "failed to cleanup anonymous volumes", {{"container", name}, {"error", e.what()}});
    }
  }
  container_map_.write([&](auto& map) { map.erase(name); });
  obs::info(span, kTarget, fmt::format("Container {} removed", name));
}

asio::awaitable<ContainerState> OciRuntime::container_state(ContainerId id) {
  const std::string name = container_dir_name(id);
  const obs::Span span(obs::LogLevel::Info, kTarget, "container_state",
                       {{"id", debug_text(id)}, {"otel.name", "container.state"}, {"container.id", name}});
  const fs::path root = fs::absolute(config_.state_dir);
  std::error_code missing;
  if (fs::symlink_status(root / name, missing).type() == fs::file_type::not_found || missing) {
    throw AgentError::not_found(name, "container state directory not found");
  }
  auto operation = library_step(
      blocking_, [root, name] { return runc::state(root, name); }, &AgentError::not_found, name);
  const runc::Loaded loaded = co_await std::move(operation);
  if (!loaded.state) throw AgentError::not_found(name, "failed to load container: " + loaded.error);
  co_return state_from_status(loaded.state->status);
}

// ---- exec

asio::awaitable<ExecResult> OciRuntime::exec(ContainerId id, std::vector<std::string> cmd) {
  const std::string name = container_dir_name(id);
  const std::string words = words_debug(cmd);
  const obs::Span span(obs::LogLevel::Info, kTarget, "exec",
                       {{"id", debug_text(id)},
                        {"cmd", words},
                        {"otel.name", "container.exec"},
                        {"container.id", name},
                        {"command", words}});
  if (cmd.empty()) throw AgentError::invalid_spec("exec command cannot be empty");
  obs::debug(span, kTarget, fmt::format("Executing {} in container {}", words, name));

  const std::string exec_id = new_exec_id();
  const fs::path root = fs::absolute(config_.state_dir);
  const fs::path dir = root / ("exec-" + exec_id);
  try {
    auto operation = core::run_blocking(blocking_, [dir] { create_private_dir(dir); });
    co_await std::move(operation);
  } catch (const std::system_error& e) {
    throw AgentError::create_failed(exec_id, "failed to create exec dir: " + io_text(e));
  }
  auto out = std::make_shared<core::UniqueFd>();
  auto err = std::make_shared<core::UniqueFd>();
  try {
    *out = open_for_writing(dir / "stdout", 0666);
  } catch (const std::system_error& e) {
    throw AgentError::create_failed(exec_id, "failed to create stdout file: " + io_text(e));
  }
  try {
    *err = open_for_writing(dir / "stderr", 0666);
  } catch (const std::system_error& e) {
    throw AgentError::create_failed(exec_id, "failed to create stderr file: " + io_text(e));
  }

  // runc exec waits for the process and relays its status (128 + signal for a signal), and
  // reports its own failures as error lines of its log.
  std::vector<std::string> args = {"exec", name};
  args.insert(args.end(), cmd.begin(), cmd.end());
  auto operation = library_step(
      blocking_,
      [root, args = std::move(args), out, err] {
        runc::Result ran = runc::run(root, args, {out->get(), err->get()});
        out->reset();
        err->reset();
        return ran;
      },
      &AgentError::create_failed, name);
  const runc::Result result = co_await std::move(operation);
  if (!result.ran || !result.runc_error.empty()) {
    throw AgentError::create_failed(name, "failed to exec in container: " + result.error_text());
  }

  ExecResult exec_result;
  exec_result.exit_code = result.signal ? -1 : result.exit_code;
  auto read_back = core::run_blocking(blocking_, [dir] {
    std::pair<std::string, std::string> texts{read_utf8_file(dir / "stdout").value_or(""),
                                              read_utf8_file(dir / "stderr").value_or("")};
    try {
      core::remove_tree(dir);
    } catch (const std::system_error&) {
      // a leftover directory only costs space
    }
    return texts;
  });
  std::tie(exec_result.stdout_text, exec_result.stderr_text) = co_await std::move(read_back);
  co_return exec_result;
}

// ---- logs, statistics, wait

OciRuntime::LogPaths OciRuntime::log_paths(const ContainerId& id) const {
  if (std::optional<ContainerEntry> entry = container_entry(id)) return {entry->stdout_path, entry->stderr_path};
  const fs::path logs = log_dir(id);
  return {logs / "stdout.log", logs / "stderr.log"};
}

asio::awaitable<std::string> OciRuntime::container_logs(ContainerId id, std::size_t tail) {
  const LogPaths paths = log_paths(id);
  auto operation = core::run_blocking(blocking_, [paths] {
    return std::pair{read_utf8_file(paths.stdout_path).value_or(""), read_utf8_file(paths.stderr_path).value_or("")};
  });
  const auto [out, err] = co_await std::move(operation);
  std::string result;
  if (!out.empty()) result += "[stdout]\n" + out;
  if (!err.empty()) {
    if (!result.empty()) result += '\n';
    result += "[stderr]\n" + err;
  }
  if (tail > 0) {
    const std::vector<std::string> lines = lines_of(result);
    if (lines.size() > tail) {
      std::string last;
      for (std::size_t i = lines.size() - tail; i < lines.size(); ++i) {
        if (i > lines.size() - tail) last += '\n';
        last += lines[i];
      }
      result = std::move(last);
    }
  }
  co_return result;
}

asio::awaitable<std::vector<std::string>> OciRuntime::container_log_lines(ContainerId id) {
  const LogPaths paths = log_paths(id);
  auto operation = core::run_blocking(
      blocking_, [paths] { return std::pair{read_utf8_file(paths.stdout_path), read_utf8_file(paths.stderr_path)}; });
  const auto [out, err] = co_await std::move(operation);
  std::vector<std::string> lines;
  if (out) {
    for (std::string& line : lines_of(*out)) lines.push_back("[stdout] " + line);
  }
  if (err) {
    for (std::string& line : lines_of(*err)) lines.push_back("[stderr] " + line);
  }
  co_return lines;
}

asio::awaitable<ContainerStats> OciRuntime::container_stats(ContainerId id) {
  const std::string name = container_dir_name(id);
  const fs::path group = config_.use_systemd ? fs::path("system.slice") / ("orvane-" + name + ".scope")
                                             : fs::path("orvane") / name;
  obs::debug(kTarget, "reading container stats from cgroups",
             {{"container", name}, {"cgroup_path", (kCgroupRoot / group).string()}});
  try {
    auto operation = core::run_blocking(blocking_, [group] { return read_cgroup_stats(kCgroupRoot, group); });
    co_return co_await std::move(operation);
  } catch (const std::system_error& e) {
    throw AgentError::internal("failed to read cgroup stats for container " + name + ": " + io_text(e));
  }
}

asio::awaitable<std::int32_t> OciRuntime::wait_container(ContainerId id) {
  const std::string name = container_dir_name(id);
  const auto started = std::chrono::steady_clock::now();
  obs::debug(kTarget, "waiting for container to exit", {{"container", name}});
  for (;;) {
    if (std::chrono::steady_clock::now() - started > kWaitLimit) throw AgentError::timeout(kWaitLimit);
    std::optional<ContainerState> state;
    try {
      state = co_await container_state(id);
    } catch (const AgentError& e) {
      if (e.kind() != AgentError::Kind::NotFound) throw;
    }
    if (!state) {
      obs::debug(kTarget, "container not found, treating as exited", {{"container", name}});
      co_return 0;
    }
    if (state->kind == ContainerState::Kind::Exited) {
      obs::debug(kTarget, "container exited", {{"container", name}, {"exit_code", state->exit_code}});
      co_return state->exit_code;
    }
    if (state->kind == ContainerState::Kind::Failed) {
      obs::warn(kTarget, "container failed", {{"container", name}, {"reason", state->reason}});
      throw AgentError::internal("container failed: " + state->reason);
    }
    co_await sleep_for(kWaitPoll);
  }
}

}  // namespace orvane::agent
