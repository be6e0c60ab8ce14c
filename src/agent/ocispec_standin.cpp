// Stand-in for the volume storage, environment and configuration code that lands from its own
// branch; removed when that branch is merged.
#include <filesystem>
#include <system_error>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/env.h"
#include "orvane/agent/oci_spec.h"
#include "orvane/agent/storage_manager.h"
#include "orvane/core/remove_tree.h"

namespace orvane::agent {

// Keeps the kind alongside the runtime_error message. The factories below build the message text
// for each kind.
StorageError::StorageError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
StorageError StorageError::not_found(const std::string& name) { return {Kind::NotFound, "Volume '" + name + "' not found"}; }
StorageError StorageError::io(const std::string& error) { return {Kind::Io, "IO error: " + error}; }
StorageError StorageError::invalid_name(const std::string& name) { return {Kind::InvalidName, "Invalid volume name: " + name}; }

// The volume directory is created up front, and an existing directory is not an error. A failure
// is thrown as StorageError::io carrying the system message.
StorageManager::StorageManager(std::filesystem::path volume_dir, boost::asio::thread_pool::executor_type pool)
    : volume_dir_(std::move(volume_dir)), pool_(pool) {
  std::error_code error;
  std::filesystem::create_directories(volume_dir_, error);
  if (error) throw StorageError::io(error.message());
}
// Creates the directory if needed and records the volume with no attached containers, replacing
// any earlier record under the same name.
std::filesystem::path StorageManager::ensure_volume(const std::string& name) {
  std::filesystem::create_directories(volume_dir_ / name);
  volumes_[name] = VolumeInfo{name, volume_dir_ / name, {}, false};
  return volume_dir_ / name;
}
void StorageManager::attach_volume(const std::string& name, const std::string& container_id) {
  // at throws std::out_of_range for a name that ensure_volume has not recorded.
  volumes_.at(name).containers.insert(container_id);
}
// The counter is shared by every call, so numbering runs across containers. The first call, for
// c1, gives _anon/c1-1; a following call for c2 gives _anon/c2-2.
std::filesystem::path StorageManager::create_anonymous_volume(const std::string& container_id, const std::string&) {
  static int n = 0;
  auto path = volume_dir_ / "_anon" / (container_id + "-" + std::to_string(++n));
  std::filesystem::create_directories(path);
  volumes_["_anon_" + container_id + std::to_string(n)] = VolumeInfo{"x", path, {container_id}, true};
  return path;
}
// Removes every anonymous volume whose containers include the id, deleting its directory before
// its record. erase returns the next iterator, so the loop can remove entries while walking.
// remove_all without an error_code throws filesystem_error on failure, and that record stays in
// place.
void StorageManager::cleanup_anonymous_volumes(const std::string& container_id) {
  for (auto it = volumes_.begin(); it != volumes_.end();) {
    if (it->second.anonymous && it->second.containers.count(container_id)) {
      std::filesystem::remove_all(it->second.path);
      it = volumes_.erase(it);
    } else {
      ++it;
    }
  }
}
boost::asio::awaitable<std::filesystem::path> StorageManager::mount_s3(std::string, std::optional<std::string>,
                                                                       std::optional<std::string>, std::string) {
  throw StorageError::io("s3 not in stand-in");
  co_return std::filesystem::path();
}

// The message names the variable both plainly and in its $E: reference form.
EnvError::EnvError(std::string name)
    : std::runtime_error("environment variable '" + name + "' referenced by $E:" + name + " is not set"), name_(name) {}
// Turns each pair into NAME=value unchanged, in the map's iteration order, and reports no
// warnings.
ResolvedEnv resolve_env(const spec::StringMap& env) {
  ResolvedEnv out;
  for (const auto& [k, v] : env) out.vars.push_back(k + "=" + v);
  return out;
}

// Strips leading slashes and turns the remaining slashes into underscores; for example
// "/var/lib/x" gives "_anon_var_lib_x".
std::string anonymous_volume_key(const std::string& target) {
  std::string t = target;
  while (!t.empty() && t.front() == '/') t.erase(0, 1);
  for (char& c : t) if (c == '/') c = '_';
  return "_anon_" + t;
}
// A missing prefix counts as empty, so bucket "b" alone gives "_s3_b_".
std::string s3_volume_key(const std::string& bucket, const std::optional<std::string>& prefix) {
  return "_s3_" + bucket + "_" + prefix.value_or("");
}
void check_storage_entries(const spec::ServiceSpec&) {}

nlohmann::ordered_json build_oci_spec(const ContainerId& id, const spec::ServiceSpec& spec, const VolumePaths& paths,
                                      const std::string& cgroups_path) {
  // Starts from /bin/sh and swaps in entrypoint plus args whenever an entrypoint is given or args
  // is non-empty.
  std::vector<std::string> args = {"/bin/sh"};
  {
    std::vector<std::string> a;
    if (spec.command.entrypoint) a = *spec.command.entrypoint;
    if (spec.command.args) a.insert(a.end(), spec.command.args->begin(), spec.command.args->end());
    if (spec.command.entrypoint || (spec.command.args && !spec.command.args->empty())) args = a;
  }
  // The PATH and TERM defaults lead, followed by the resolved service variables.
  std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "TERM=xterm"};
  for (auto& v : resolve_env(spec.env).vars) env.push_back(v);
  nlohmann::ordered_json caps = {"CAP_AUDIT_WRITE", "CAP_KILL", "CAP_NET_BIND_SERVICE"};
  // The five fixed system mounts come first. Volume mounts from the prepared paths follow, and a
  // missing path throws invalid_spec.
  nlohmann::ordered_json mounts = nlohmann::ordered_json::array({
      {{"destination", "/proc"}, {"type", "proc"}, {"source", "proc"}},
      {{"destination", "/dev"}, {"type", "tmpfs"}, {"source", "tmpfs"}, {"options", {"nosuid", "strictatime", "mode=755", "size=65536k"}}},
      {{"destination", "/dev/pts"}, {"type", "devpts"}, {"source", "devpts"}, {"options", {"nosuid", "noexec", "newinstance", "ptmxmode=0666", "mode=0620"}}},
      {{"destination", "/dev/shm"}, {"type", "tmpfs"}, {"source", "shm"}, {"options", {"nosuid", "noexec", "nodev", "mode=1777", "size=65536k"}}},
      {{"destination", "/sys"}, {"type", "sysfs"}, {"source", "sysfs"}, {"options", {"nosuid", "noexec", "nodev", "ro"}}},
  });
  for (const auto& entry : spec.storage) {
    if (const auto* named = std::get_if<spec::StorageNamed>(&entry.variant)) {
      auto found = paths.find(named->name);
      if (found == paths.end()) throw AgentError::invalid_spec("volume '" + named->name + "' not prepared");
      mounts.push_back({{"destination", named->target}, {"type", "none"}, {"source", found->second.string()},
                        {"options", {"rbind", named->readonly ? "ro" : "rw"}}});
    } else if (const auto* anon = std::get_if<spec::StorageAnonymous>(&entry.variant)) {
      // Anonymous volumes are looked up by anonymous_volume_key(target) and always mounted
      // read-write.
      auto found = paths.find(anonymous_volume_key(anon->target));
      if (found == paths.end()) throw AgentError::invalid_spec("anonymous volume for '" + anon->target + "' not prepared");
      mounts.push_back({{"destination", anon->target}, {"type", "none"}, {"source", found->second.string()}, {"options", {"rbind", "rw"}}});
    }
  }
  // Runs as uid 0 and gid 0, with the three capabilities in every set, 1024 open files, and
  // noNewPrivileges unless the service is privileged.
  return {{"ociVersion", "1.0.2"},
          {"process", {{"terminal", false}, {"user", {{"uid", 0}, {"gid", 0}}}, {"args", args}, {"env", env},
                       {"cwd", spec.command.workdir ? *spec.command.workdir : std::string("/")},
                       {"capabilities", {{"bounding", caps}, {"effective", caps}, {"inheritable", caps}, {"permitted", caps}, {"ambient", caps}}},
                       {"rlimits", {{{"type", "RLIMIT_NOFILE"}, {"hard", 1024}, {"soft", 1024}}}},
                       {"noNewPrivileges", !spec.privileged}}},
          {"root", {{"path", "rootfs"}, {"readonly", false}}},
          {"hostname", id.to_string()},
          {"mounts", mounts},
          {"linux", {{"cgroupsPath", cgroups_path}, {"resources", {{"devices", nlohmann::ordered_json::array()}}},
                     {"namespaces", {{{"type", "pid"}}, {{"type", "ipc"}}, {{"type", "uts"}}, {{"type", "mount"}}, {{"type", "network"}}}},
                     {"maskedPaths", {"/proc/acpi", "/proc/asound", "/proc/kcore", "/proc/keys", "/proc/latency_stats", "/proc/timer_list", "/proc/timer_stats", "/proc/sched_debug", "/sys/firmware", "/proc/scsi"}},
                     {"readonlyPaths", {"/proc/bus", "/proc/fs", "/proc/irq", "/proc/sys", "/proc/sysrq-trigger"}}}}};
}

}  // namespace orvane::agent

namespace orvane::core {
// remove_all with an error_code treats a missing path as nothing to remove, so only a real failure
// becomes a std::system_error. Callers catch that error to log it and go on.
void remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) throw std::system_error(error);
}
}  // namespace orvane::core
