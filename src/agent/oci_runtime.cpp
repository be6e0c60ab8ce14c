/*
 * Runs containers from OCI images through runc. Pulls go through the registry puller into a blob
 * cache made for that call. Creating a container makes a private bundle directory, pulls and
 * unpacks the image into its rootfs, and prepares volumes through the shared storage manager while
 * holding storage_lock_. It then writes config.json, opens the log files and runs runc create
 * under the library lock. File work runs on the blocking pool. A creation that fails removes its
 * anonymous volumes and the bundle it made, then rethrows its first failure; one that succeeds is
 * recorded in container_map_ under its directory name.
 */
#include "orvane/agent/oci_runtime.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <variant>

#include "library_steps.h"
#include "orvane/agent/agent_error.h"
#include "orvane/core/blocking.h"
#include "orvane/core/remove_tree.h"
#include "orvane/observability/log.h"
#include "orvane/registry/blob_cache.h"
#include "orvane/registry/image_puller.h"
#include "orvane/registry/layer_unpacker.h"
#include "orvane/registry/registry_error.h"
#include "runc.h"
#include "runtime_files.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace obs = orvane::observability;

constexpr std::string_view kTarget = "agent::oci_runtime";

// The name becomes a path component, a runc id and part of a cgroup path: it must not be able
// to leave the directories it is joined to or carry the systemd cgroup path's ":" separator.
bool names_a_container(const std::string& service) {
  const auto allowed = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-';
  };
  // The first character must be a letter or digit, which refuses "..", "." and "-x". "/" and ":"
  // are never allowed, so "web-1.a" passes and "a/b" does not.
  return !service.empty() && std::isalnum(static_cast<unsigned char>(service.front())) &&
         std::ranges::all_of(service, allowed);
}

boost::asio::awaitable<void> library_create(std::string name, fs::path root, fs::path bundle, bool use_systemd,
                                           std::shared_ptr<OutputFiles> logs) {
  std::vector<std::string> args;
  // A global runc flag, so it must come before the create subcommand.
  if (use_systemd) args.push_back("--systemd-cgroup");
  // The pid file goes inside the bundle, and the container's directory name doubles as its runc
  // id.
  args.insert(args.end(), {"create", "--bundle", bundle.string(), "--pid-file", (bundle / "init.pid").string(), name});
  const runc::Output output{logs->stdout_file.get(), logs->stderr_file.get()};
  const runc::Result result = co_await runc::run(std::move(root), std::move(args), output);
  // A non-zero runc result becomes create_failed carrying runc's own error text.
  if (!result.ok()) throw AgentError::create_failed(name, "failed to create container: " + result.error_text());
}

void unpack_layers(const fs::path& rootfs, const std::vector<registry::Layer>& layers) {
  // Every failure here is a RegistryError, so create_container's single catch turns each into
  // "failed to extract rootfs".
  const auto corrupted = [](const std::string& text) {
    return registry::RegistryError(registry::CacheError(registry::CacheError::Kind::Corrupted, text));
  };
  if (layers.empty()) throw corrupted("no layers to unpack");
  // An existing rootfs directory is accepted.
  if (::mkdir(rootfs.c_str(), 0755) != 0 && errno != EEXIST) {
    throw registry::RegistryError(registry::CacheError(registry::CacheError::Kind::Io, std::strerror(errno)));
  }
  const registry::LayerUnpacker unpacker(rootfs);
  // Layers are unpacked in image order, each on top of the ones before it. An empty list, an empty
  // layer, or a rootfs still empty at the end counts as corruption.
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].data.empty()) throw corrupted("layer " + std::to_string(i) + " is empty");
    obs::debug("registry::unpack", "unpacking layer",
               {{"layer", i}, {"media_type", layers[i].media_type}, {"size", layers[i].data.size()}});
    unpacker.unpack_layer(layers[i].data, layers[i].media_type);
  }
  if (!registry::dir_has_entries(rootfs)) throw corrupted("rootfs empty after unpacking all layers");
}

}  // namespace

// Service "web" with replica 3 gives "web-3", which is the bundle directory, runc id and map key.
std::string container_dir_name(const ContainerId& id) { return id.service + "-" + std::to_string(id.replica); }

// For "web-0" with systemd this gives the slice triple "system.slice:orvane:web-0" and the path
// system.slice/orvane-web-0.scope. Without systemd it gives "/orvane/web-0" and orvane/web-0.
CgroupPlacement cgroup_placement(const std::string& name, bool use_systemd) {
  if (use_systemd) return {"system.slice:orvane:" + name, fs::path("system.slice") / ("orvane-" + name + ".scope")};
  return {"/orvane/" + name, fs::path("orvane") / name};
}

std::string OciRuntime::checked_name(const ContainerId& id) {
  std::string name = container_dir_name(id);
  // create_container refuses such names, so no container can exist under one; they are reported as
  // NotFound rather than reaching paths or runc.
  if (!names_a_container(id.service)) throw AgentError::not_found(name, "container not found");
  return name;
}

OciRuntime::OciRuntime(OciRuntimeConfig config, registry::AuthResolver auth_resolver, StorageManager storage_manager,
                       asio::thread_pool::executor_type blocking)
    : config_(std::move(config)),
      auth_resolver_(std::move(auth_resolver)),
      blocking_(blocking),
      storage_manager_(std::make_shared<StorageManager>(std::move(storage_manager))) {}

// The same directory create_container makes under the bundle.
fs::path OciRuntime::log_dir(const ContainerId& id) const { return config_.bundle_dir / container_dir_name(id) / "logs"; }

std::optional<ContainerEntry> OciRuntime::container_entry(const ContainerId& id) const {
  // Returns a copy taken under the map's read lock, or nothing if no entry exists under that name.
  return container_map_.read([name = container_dir_name(id)](const auto& map) -> std::optional<ContainerEntry> {
    if (auto found = map.find(name); found != map.end()) return found->second;
    return std::nullopt;
  });
}

// Pulls

asio::awaitable<void> OciRuntime::pull_image(std::string image) {
  const obs::Span span(obs::LogLevel::Info, kTarget, "pull_image",
                       {{"image", image}, {"otel.name", "image.pull"}, {"container.image.name", image}});
  co_await pull_image_with_policy(std::move(image), spec::PullPolicy::IfNotPresent);
}

asio::awaitable<void> OciRuntime::pull_image_with_policy(std::string image, spec::PullPolicy policy) {
  const obs::Span span(obs::LogLevel::Info, kTarget, "pull_image_with_policy",
                       {{"image", image},
                        {"policy", spec::display_name(policy)},
                        {"otel.name", "image.pull"},
                        {"container.image.name", image},
                        {"pull_policy", spec::display_name(policy)}});
  // Every policy but Never pulls. A cached copy of the image is not checked for first.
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
    // The layers are dropped after the pull; only their count is logged.
    layer_count = layers.size();
  } catch (const registry::RegistryError& e) {
    throw AgentError::pull_failed(image, std::string("failed to pull image: ") + e.what());
  }
  obs::info(span, kTarget, "image layers cached", {{"image", image}, {"layer_count", layer_count}});
}

// Creation. Its reasons are the fixed messages users see, each with its cause's own text inside
// ("failed to pull image: " and the registry error): they are made that way, not nested.

asio::awaitable<VolumePaths> OciRuntime::prepare_volumes(std::string name, std::shared_ptr<const spec::ServiceSpec> spec,
                                                         std::shared_ptr<Made> made) {
  VolumePaths paths;
  // Held for the whole loop, because the storage manager may be used by only one task at a time.
  const core::AsyncSemaphore::Permit lock = co_await storage_lock_.acquire();
  const std::shared_ptr<StorageManager> storage = storage_manager_;
  for (const spec::StorageSpec& entry : spec->storage) {
    if (const auto* named = std::get_if<spec::StorageNamed>(&entry.variant)) {
      fs::path path;
      try {
        auto ensure = core::run_blocking(blocking_, [storage, volume = named->name] { return storage->ensure_volume(volume); });
        path = co_await std::move(ensure);
      } catch (const StorageError& e) {
        throw AgentError::create_failed(name, "failed to ensure volume '" + named->name + "': " + e.what());
      }
      try {
        // Runs on this thread while the lock is held, since it does no file work.
        storage->attach_volume(named->name, name);  // a map update only
      } catch (const StorageError& e) {
        throw AgentError::create_failed(name, "failed to attach volume '" + named->name + "': " + e.what());
      }
      // Later entries with the same key replace earlier ones in the returned paths.
      paths.insert_or_assign(named->name, path);
    } else if (const auto* anonymous = std::get_if<spec::StorageAnonymous>(&entry.variant)) {
      fs::path path;
      try {
        // The container name passes names_a_container, so it never holds the "/" that
        // create_anonymous_volume refuses.
        auto create = core::run_blocking(blocking_, [storage, name, target = anonymous->target] {
          return storage->create_anonymous_volume(name, target);
        });
        path = co_await std::move(create);
      } catch (const StorageError& e) {
        throw AgentError::create_failed(name,
                                        "failed to create anonymous volume for '" + anonymous->target + "': " + e.what());
      }
      // Recorded at once, so a failure later in this loop or in creation still lets undo_creation
      // remove it.
      made->anonymous_volumes.push_back(path);
      paths.insert_or_assign(anonymous_volume_key(anonymous->target), path);
    } else if (const auto* s3 = std::get_if<spec::StorageS3>(&entry.variant)) {
      fs::path mount;
      try {
        // Awaited with the storage lock still held, as mount_s3 requires of its caller.
        mount = co_await storage->mount_s3(s3->bucket, s3->prefix, s3->endpoint, name);
      } catch (const StorageError& e) {
        throw AgentError::create_failed(name, "failed to mount S3 bucket '" + s3->bucket + "': " + e.what());
      }
      paths.insert_or_assign(s3_volume_key(s3->bucket, s3->prefix), mount);
    }
  }
  co_return paths;
}

// Named volumes and S3 mounts are shared and outlive containers, so only the bundle (when this
// creation made it) and the anonymous volumes go; a failure here is the creation's to report.
asio::awaitable<void> OciRuntime::undo_creation(std::string name, fs::path bundle, std::shared_ptr<Made> made) {
  // The storage lock is taken only when there is something to remove.
  if (!made->anonymous_volumes.empty()) {
    const core::AsyncSemaphore::Permit lock = co_await storage_lock_.acquire();
    // Only a StorageError is logged and swallowed here; the bundle is still removed afterwards.
    try {
      auto remove = core::run_blocking(blocking_, [storage = storage_manager_, paths = made->anonymous_volumes] {
        for (const fs::path& path : paths) storage->remove_anonymous_volume(path);
      });
      co_await std::move(remove);
    } catch (const StorageError& e) {
      obs::warn(kTarget, "failed to remove the volumes of a failed creation", {{"container", name}, {"error", e.what()}});
    }
  }
  // Skipped when the bundle directory was not made by this creation, so an existing directory is
  // left alone.
  if (made->bundle) {
    try {
      auto remove = core::run_blocking(blocking_, [bundle] { core::remove_tree(bundle); });
      co_await std::move(remove);
    } catch (const std::system_error& e) {
      obs::warn(kTarget, "failed to remove the bundle of a failed creation", {{"container", name}, {"error", io_text(e)}});
    }
  }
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
  // Checked before any lookup or write, since the name is joined into paths and a cgroup path.
  if (!names_a_container(id.service)) {
    throw AgentError::invalid_spec("service name '" + id.service +
                                   "' cannot name a container: use letters, digits, '_', '.', '+' and '-', "
                                   "beginning with a letter or digit");
  }
  check_storage_entries(*spec);
  // Checked before anything is written: going on would unpack over the root file system and
  // truncate the log files of the container that runs under this name.
  if (path_present(config_.state_dir / name)) {
    throw AgentError::create_failed(name, "failed to create container: container with given ID already exists");
  }
  obs::info(span, kTarget, fmt::format("Creating container {} from image {}", name, spec->image.name));
  const fs::path bundle = fs::absolute(config_.bundle_dir / name);
  const fs::path rootfs = bundle / "rootfs";
  const fs::path logs = bundle / "logs";
  // Shared so that prepare_volumes can record what it made even when it throws partway through.
  auto made = std::make_shared<Made>();

  // The failure is stored and undone outside the handler because co_await may not appear inside a
  // catch handler.
  std::exception_ptr failure;
  try {
    try {
      auto operation = core::run_blocking(blocking_, [bundle] { return create_private_dir(bundle); });
      made->bundle = co_await std::move(operation);
    } catch (const std::system_error& e) {
      throw AgentError::create_failed(name, "failed to create bundle directory: " + io_text(e));
    }

    std::vector<registry::Layer> layers;
    {
      // Creation pulls again with its own fresh cache, whatever the spec's pull policy.
      const registry::ImagePuller puller(std::make_shared<registry::BlobCache>(registry::BlobCache::kDefaultMaxBytes),
                                         blocking_);
      registry::RegistryCredentials credentials = auth_resolver_.resolve_for_image(spec->image.name);
      try {
        layers = co_await puller.pull_image(spec->image.name, std::move(credentials));
      } catch (const registry::RegistryError& e) {
        throw AgentError::pull_failed(spec->image.name, std::string("failed to pull image: ") + e.what());
      }
    }
    obs::debug(span, kTarget, "extracting layers to container rootfs",
               {{"container", name}, {"layer_count", layers.size()}});

    try {
      auto operation =
          core::run_blocking(blocking_, [rootfs, layers = std::move(layers)] { unpack_layers(rootfs, layers); });
      co_await std::move(operation);
    } catch (const registry::RegistryError& e) {
      throw AgentError::create_failed(name, std::string("failed to extract rootfs: ") + e.what());
    }

    // Volumes are prepared after the rootfs is unpacked.
    const VolumePaths volume_paths = co_await prepare_volumes(name, spec, made);

    const nlohmann::ordered_json document =
        build_oci_spec(id, *spec, volume_paths, cgroup_placement(name, config_.use_systemd).runc_path);
    std::string text;
    try {
      // nlohmann's dump can throw, for example on a string that is not valid UTF-8.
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

    try {
      auto operation = core::run_blocking(blocking_, [logs] { fs::create_directories(logs); });
      co_await std::move(operation);
    } catch (const std::system_error& e) {
      throw AgentError::create_failed(id.to_string(), "failed to create log dir: " + io_text(e));
    }
    std::shared_ptr<OutputFiles> files;
    try {
      auto operation = core::run_blocking(
          blocking_, [logs] { return std::make_shared<OutputFiles>(open_output_files(logs, "stdout.log", "stderr.log")); });
      // e.stream() names which of the two log files could not be opened.
      files = co_await std::move(operation);
    } catch (const OutputFileError& e) {
      throw AgentError::create_failed(id.to_string(), "failed to create " + std::string(e.stream()) + " log: " + io_text(e));
    }

    // library_create is not started here. It runs only once under_library_lock holds the lock. The
    // lock is inside and library_step outside, so a foreign exception first poisons the lock and
    // is then reported as create_failed "task join error: …".
    auto create = under_library_lock(&AgentError::create_failed, name,
                                     library_create(name, fs::absolute(config_.state_dir), bundle, config_.use_systemd,
                                                    std::move(files)));
    auto step = library_step(std::move(create), &AgentError::create_failed, name);
    co_await std::move(step);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cleanup comes first, then the original failure is rethrown unchanged.
    co_await undo_creation(name, bundle, made);
    std::rethrow_exception(failure);
  }

  ContainerEntry entry{spec->image.name, bundle, rootfs, logs / "stdout.log", logs / "stderr.log", std::nullopt};
  // Recorded only after runc create succeeded; a stale entry under the same name is replaced.
  container_map_.write([&](auto& map) { map.insert_or_assign(name, std::move(entry)); });
  obs::info(span, kTarget, fmt::format("Container {} created successfully", name));
}

}  // namespace orvane::agent
