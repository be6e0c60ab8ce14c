/*
 * Builds the OCI runtime spec JSON for a service. The storage entries are checked first. Then come
 * a process section with a fixed root user, capabilities and open-file limit, the fixed system
 * mounts followed by one mount per storage entry, and a linux section with namespaces and masked
 * paths. Named, anonymous and S3 entries must already have host paths in VolumePaths, stored under
 * the keys that anonymous_volume_key and s3_volume_key produce, so whoever prepares the volumes
 * must use the same key functions. ordered_json keeps the keys in insertion order.
 */
#include "orvane/agent/oci_spec.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/env.h"
#include "orvane/observability/log.h"

namespace orvane::agent {
namespace {

namespace obs = orvane::observability;
using json = nlohmann::ordered_json;

// Same target as the runtime code, so environment warnings log under it.
constexpr std::string_view kTarget = "agent::oci_runtime";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || is_digit(c); }
// Control characters are the bytes below space plus DEL. The unsigned cast keeps bytes above 0x7f
// from reading as negative and being counted.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The kernel reads a tmpfs size as a number with an optional unit; anything more (a comma
// above all) would add mount options of its own.
bool is_tmpfs_size(std::string_view size) {
  // One trailing unit of k, m, g or % is stripped, then at least one digit must remain and nothing
  // else. "64m" and "50%" pass; "m", "1.5g" and "64M" fail.
  if (!size.empty() && (size.back() == 'k' || size.back() == 'm' || size.back() == 'g' || size.back() == '%')) {
    size.remove_suffix(1);
  }
  return !size.empty() && std::all_of(size.begin(), size.end(), is_digit);
}

bool is_ipv4_form(std::string_view name) {
  int groups = 0;
  for (;;) {
    const std::size_t dot = std::min(name.find('.'), name.size());
    const std::string_view group = name.substr(0, dot);
    if (group.empty() || !std::all_of(group.begin(), group.end(), is_digit)) return false;
    ++groups;
    if (dot == name.size()) return groups == 4;
    name.remove_prefix(dot + 1);
  }
}

// S3's bucket naming rules; a bucket leads the s3fs command line, so nothing else may pass.
bool is_bucket_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  if (!is_lower_alnum(name.front()) || !is_lower_alnum(name.back())) return false;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return is_lower_alnum(c) || c == '.' || c == '-'; })) {
    return false;
  }
  return name.find("..") == std::string_view::npos && !is_ipv4_form(name);
}

// The endpoint and the prefix end up inside s3fs's comma-separated option list or its source
// argument: a comma would start another option.
bool has_comma_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == ',' || is_control(c); });
}

bool is_endpoint(std::string_view url) {
  std::string_view rest;
  // Only http and https URLs with something after the scheme qualify. A space anywhere after the
  // scheme fails. The comma and control check covers the whole URL, scheme included.
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  return !rest.empty() && rest.find(' ') == std::string_view::npos && !has_comma_or_control(url);
}

std::string for_target(const std::string& target) { return " for '" + target + "'"; }

// Each check_entry overload validates one storage kind and throws invalid_spec naming the target.
void check_entry(const spec::StorageTmpfs& tmpfs) {
  if (tmpfs.size && !is_tmpfs_size(*tmpfs.size)) {
    throw AgentError::invalid_spec("invalid tmpfs size '" + *tmpfs.size + "'" + for_target(tmpfs.target));
  }
}

void check_entry(const spec::StorageS3& s3) {
  if (!is_bucket_name(s3.bucket)) {
    throw AgentError::invalid_spec("invalid S3 bucket name '" + s3.bucket + "'" + for_target(s3.target));
  }
  if (s3.prefix && has_comma_or_control(*s3.prefix)) {
    throw AgentError::invalid_spec("invalid S3 prefix '" + *s3.prefix + "'" + for_target(s3.target));
  }
  if (s3.endpoint && !is_endpoint(*s3.endpoint)) {
    throw AgentError::invalid_spec("invalid S3 endpoint '" + *s3.endpoint + "'" + for_target(s3.target));
  }
}

// Fallback for bind, named and anonymous entries, which have nothing these checks cover.
template <class Entry>
void check_entry(const Entry&) {}

// Writes the value in octal without a leading zero: 493 gives "755" and 0 gives "0".
std::string octal(std::uint32_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
    value >>= 3;
  } while (value != 0);
  return digits;
}

// With no options argument the mount has no options key at all, as for /proc.
json mount(std::string_view destination, std::string_view type, std::string_view source, json options = nullptr) {
  json m = {{"destination", destination}, {"type", type}, {"source", source}};
  if (!options.is_null()) m["options"] = std::move(options);
  return m;
}

std::string_view access(bool readonly) { return readonly ? "ro" : "rw"; }

// Throws invalid_spec with the given text when the key has no prepared path. The returned
// reference points into paths, so it lives only as long as that map.
const std::filesystem::path& prepared(const VolumePaths& paths, const std::string& key, const std::string& failure) {
  const auto found = paths.find(key);
  if (found == paths.end()) throw AgentError::invalid_spec(failure);
  return found->second;
}

// Anonymous volumes are always mounted read-write, while bind, named and S3 entries honour
// readonly. Tmpfs mounts always carry nosuid and nodev, and add size and mode only when given; for
// example mode 493 becomes mode=755.
json volume_mount(const spec::StorageSpec& entry, const VolumePaths& paths) {
  return std::visit(
      [&](const auto& e) -> json {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, spec::StorageBind>) {
          return mount(e.target, "none", e.source, {"rbind", access(e.readonly)});
        } else if constexpr (std::is_same_v<E, spec::StorageNamed>) {
          const auto& path = prepared(paths, e.name, "volume '" + e.name + "' not prepared");
          return mount(e.target, "none", path.string(), {"rbind", access(e.readonly)});
        } else if constexpr (std::is_same_v<E, spec::StorageAnonymous>) {
          const auto& path =
              prepared(paths, anonymous_volume_key(e.target), "anonymous volume for '" + e.target + "' not prepared");
          return mount(e.target, "none", path.string(), {"rbind", "rw"});
        } else if constexpr (std::is_same_v<E, spec::StorageTmpfs>) {
          json options = {"nosuid", "nodev"};
          if (e.size) options.push_back("size=" + *e.size);
          if (e.mode) options.push_back("mode=" + octal(*e.mode));
          return mount(e.target, "tmpfs", "tmpfs", std::move(options));
        } else {
          // Compilation fails if StorageSpec gains a kind this visitor does not handle.
          static_assert(std::is_same_v<E, spec::StorageS3>);
          const auto& path =
              prepared(paths, s3_volume_key(e.bucket, e.prefix), "S3 mount for '" + e.bucket + "' not prepared");
          return mount(e.target, "none", path.string(), {"rbind", access(e.readonly)});
        }
      },
      entry.variant);
}

json fixed_mounts() {
  return {
      mount("/proc", "proc", "proc"),
      mount("/dev", "tmpfs", "tmpfs", {"nosuid", "strictatime", "mode=755", "size=65536k"}),
      mount("/dev/pts", "devpts", "devpts", {"nosuid", "noexec", "newinstance", "ptmxmode=0666", "mode=0620"}),
      mount("/dev/shm", "tmpfs", "shm", {"nosuid", "noexec", "nodev", "mode=1777", "size=65536k"}),
      mount("/sys", "sysfs", "sysfs", {"nosuid", "noexec", "nodev", "ro"}),
  };
}

// An entrypoint, even an empty one, suppresses the /bin/sh default. No entrypoint and no args give
// ["/bin/sh"], entrypoint ["app"] with args ["-v"] gives ["app", "-v"], and entrypoint [] with no
// args gives an empty list.
std::vector<std::string> command_line(const spec::CommandSpec& command) {
  std::vector<std::string> args;
  if (command.entrypoint) args = *command.entrypoint;
  if (command.args) args.insert(args.end(), command.args->begin(), command.args->end());
  if (!command.entrypoint && args.empty()) args = {"/bin/sh"};
  return args;
}

json environment(const ContainerId& id, const spec::StringMap& env) {
  // The PATH and TERM defaults come first and the resolved variables are appended. A service
  // variable with the same name therefore follows the default in the list.
  json list = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "TERM=xterm"};
  ResolvedEnv resolved;
  try {
    resolved = resolve_env(env);
  } catch (const EnvError& e) {
    throw AgentError::invalid_spec(std::string("environment variable resolution failed: ") + e.what());
  }
  // Resolution warnings are logged with the service name and do not fail the build.
  for (const std::string& warning : resolved.warnings) obs::warn(kTarget, warning, {{"service", id.service}});
  for (std::string& var : resolved.vars) list.push_back(std::move(var));
  return list;
}

json process(const ContainerId& id, const spec::ServiceSpec& spec) {
  // The same three capabilities fill every set. The process runs as uid 0 and gid 0 with a limit
  // of 1024 open files, and noNewPrivileges is lifted only for privileged services.
  const json capabilities = {"CAP_AUDIT_WRITE", "CAP_KILL", "CAP_NET_BIND_SERVICE"};
  return {
      {"terminal", false},
      {"user", {{"uid", 0}, {"gid", 0}}},
      {"args", command_line(spec.command)},
      {"env", environment(id, spec.env)},
      {"cwd", spec.command.workdir.value_or("/")},
      {"capabilities",
       {{"bounding", capabilities},
        {"effective", capabilities},
        {"inheritable", capabilities},
        {"permitted", capabilities},
        {"ambient", capabilities}}},
      {"rlimits", json::array({{{"type", "RLIMIT_NOFILE"}, {"hard", 1024}, {"soft", 1024}}})},
      {"noNewPrivileges", !spec.privileged},
  };
}

json linux_section(const std::string& cgroups_path) {
  json section = {{"resources", {{"devices", json::array()}}}};
  // cgroupsPath is left out when it is empty.
  if (!cgroups_path.empty()) section["cgroupsPath"] = cgroups_path;
  json namespaces = json::array();
  for (std::string_view type : {"pid", "ipc", "uts", "mount", "network"}) namespaces.push_back({{"type", type}});
  section["namespaces"] = std::move(namespaces);
  section["maskedPaths"] = {"/proc/acpi",          "/proc/asound",     "/proc/kcore",       "/proc/keys",
                            "/proc/latency_stats", "/proc/timer_list", "/proc/timer_stats", "/proc/sched_debug",
                            "/sys/firmware",       "/proc/scsi"};
  section["readonlyPaths"] = {"/proc/bus", "/proc/fs", "/proc/irq", "/proc/sys", "/proc/sysrq-trigger"};
  return section;
}

}  // namespace

std::string anonymous_volume_key(const std::string& target) {
  // Leading slashes are dropped and the rest become underscores: "/data/cache" gives
  // "_anon_data_cache", and "/" gives "_anon_".
  std::string key = target.substr(std::min(target.find_first_not_of('/'), target.size()));
  std::replace(key.begin(), key.end(), '/', '_');
  return "_anon_" + key;
}

std::string s3_volume_key(const std::string& bucket, const std::optional<std::string>& prefix) {
  // A missing prefix counts as empty: bucket "logs" gives "_s3_logs_", and with prefix "a" it
  // gives "_s3_logs_a".
  return "_s3_" + bucket + "_" + prefix.value_or("");
}

void check_storage_entries(const spec::ServiceSpec& spec) {
  for (const spec::StorageSpec& entry : spec.storage) {
    std::visit([](const auto& e) { check_entry(e); }, entry.variant);
  }
}

nlohmann::ordered_json build_oci_spec(const ContainerId& id, const spec::ServiceSpec& spec,
                                      const VolumePaths& volume_paths, const std::string& cgroups_path) {
  // Validation runs before any JSON is built, so a bad storage entry throws before environment
  // resolution logs anything.
  check_storage_entries(spec);
  json proc = process(id, spec);
  json mounts = fixed_mounts();
  for (const spec::StorageSpec& entry : spec.storage) mounts.push_back(volume_mount(entry, volume_paths));
  // root.path "rootfs" is relative, which OCI resolves against the bundle directory. The hostname
  // is the text form of the container id.
  return {
      {"ociVersion", "1.0.2"},
      {"process", std::move(proc)},
      {"root", {{"path", "rootfs"}, {"readonly", false}}},
      {"hostname", id.to_string()},
      {"mounts", std::move(mounts)},
      {"annotations", json::object()},
      {"linux", linux_section(cgroups_path)},
  };
}

}  // namespace orvane::agent
