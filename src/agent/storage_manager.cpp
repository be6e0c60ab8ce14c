/*
 * Keeps volumes as directories under one root and mounts S3 buckets through s3fs. Named volumes
 * are registered by ensure_volume and then attached to containers. Anonymous volumes are made per
 * container under "_anon", and are removed either by path or all at once for a container. Both
 * kinds share volumes_, keyed by name, while s3_mounts_ keys mounts by bucket and prefix so that
 * later containers reuse them. mount_s3 is a coroutine that creates its directories on the thread
 * pool and runs s3fs as a child process; every failure surfaces as a StorageError.
 */
#include "orvane/agent/storage_manager.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/core/blocking.h"
#include "orvane/core/child_process.h"
#include "orvane/core/debug_text.h"
#include "orvane/core/os_error.h"
#include "orvane/core/remove_tree.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;
namespace obs = orvane::observability;

constexpr std::string_view kTarget = "agent::storage_manager";

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A valid name is 1 to 63 characters of lower-case letters, digits and hyphens, and starts and
// ends with a letter or digit: "db-1" passes, while "-db", "Db" and "db_1" fail. Since "_" is
// excluded, no named volume can clash with the "_anon" directory or with the "_anon_" names of
// anonymous volumes.
bool is_volume_name(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  if (!is_lower_alnum(name.front()) || !is_lower_alnum(name.back())) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_lower_alnum(c) || c == '-'; });
}

// create_directories asks for mode 0777; the process umask trims it.
void make_directories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw StorageError::io(core::os_error_text(error));
}

// Bucket "data" with prefix "a/b" gives "data_a_b", and with no prefix just "data"; only the part
// after the bucket has its slashes replaced.
std::string s3_mount_name(const std::string& bucket, const std::optional<std::string>& prefix) {
  if (!prefix) return bucket;
  std::string name = bucket + "_" + *prefix;
  std::replace(name.begin() + static_cast<std::ptrdiff_t>(bucket.size()), name.end(), '/', '_');
  return name;
}

// Leading slashes of the prefix are dropped: "data" with "//logs" gives "data:/logs", and a prefix
// made only of slashes gives "data:/".
std::string s3_source(const std::string& bucket, const std::optional<std::string>& prefix) {
  if (!prefix) return bucket;
  const std::size_t first = prefix->find_first_not_of('/');
  return bucket + ":/" + (first == std::string::npos ? std::string() : prefix->substr(first));
}

std::string s3_options(const std::optional<std::string>& endpoint) {
  std::string options = "allow_other,mp_umask=022";
  if (endpoint) options += ",url=" + *endpoint + ",use_path_request_style";
  return options;
}

}  // namespace

StorageError::StorageError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

StorageError StorageError::not_found(const std::string& name) {
  return {Kind::NotFound, "Volume '" + name + "' not found"};
}
StorageError StorageError::io(const std::string& error) { return {Kind::Io, "IO error: " + error}; }
StorageError StorageError::invalid_name(const std::string& name) {
  return {Kind::InvalidName, "Invalid volume name: " + name};
}

StorageManager::StorageManager(std::filesystem::path volume_dir, boost::asio::thread_pool::executor_type pool)
    : volume_dir_(std::move(volume_dir)), pool_(std::move(pool)) {
  make_directories(volume_dir_);
}

// The name is checked before any path is built from it, and a name already registered returns its
// path without touching the disk.
std::filesystem::path StorageManager::ensure_volume(const std::string& name) {
  if (!is_volume_name(name)) throw StorageError::invalid_name(name);
  fs::path path = volume_dir_ / name;
  if (volumes_.contains(name)) return path;
  make_directories(path);
  volumes_.emplace(name, VolumeInfo{name, path, {}, false});
  return path;
}

void StorageManager::attach_volume(const std::string& name, const std::string& container_id) {
  const auto found = volumes_.find(name);
  if (found == volumes_.end()) throw StorageError::not_found(name);
  found->second.containers.insert(container_id);
}

std::filesystem::path StorageManager::create_anonymous_volume(const std::string& container_id,
                                                              const std::string& /*target*/) {
  // The id becomes part of a file name: a "/" in it would place the volume outside "_anon".
  if (container_id.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    throw StorageError::invalid_name(container_id);
  }
  // Container "c1" gives the name "_anon_c1_<id>" and the directory "_anon/c1-<id>"; the random id
  // keeps several volumes of one container apart.
  const std::string id = new_volume_id();
  std::string name = "_anon_" + container_id + "_" + id;
  fs::path path = volume_dir_ / "_anon" / (container_id + "-" + id);
  make_directories(path);
  volumes_.emplace(name, VolumeInfo{name, path, {container_id}, true});
  return path;
}

void StorageManager::remove_anonymous_volume(const fs::path& path) {
  const auto found = std::find_if(volumes_.begin(), volumes_.end(),
                                  [&](const auto& entry) { return entry.second.anonymous && entry.second.path == path; });
  if (found == volumes_.end()) return;
  // The entry is erased first, so if removal throws, the volume is no longer tracked and a retry
  // with the same path returns early.
  volumes_.erase(found);
  try {
    core::remove_tree(path);
  } catch (const std::system_error& e) {
    throw StorageError::io(core::os_error_text(e.code()));
  }
}

void StorageManager::cleanup_anonymous_volumes(const std::string& container_id) {
  // Names are gathered first so that extracting entries never invalidates the iterators of this
  // loop.
  std::vector<std::string> names;
  for (const auto& [name, info] : volumes_) {
    if (info.anonymous && info.containers.contains(container_id)) names.push_back(name);
  }
  for (const std::string& name : names) {
    // The first failed removal throws, and the names gathered after it stay registered.
    const auto node = volumes_.extract(name);
    try {
      core::remove_tree(node.mapped().path);
    } catch (const std::system_error& e) {
      throw StorageError::io(core::os_error_text(e.code()));
    }
  }
}

boost::asio::awaitable<std::filesystem::path> StorageManager::mount_s3(std::string bucket,
                                                                       std::optional<std::string> prefix,
                                                                       std::optional<std::string> endpoint,
                                                                       std::string container_id) {
  const std::string mount_name = s3_mount_name(bucket, prefix);
  // A mount of the same bucket and prefix is shared even when the endpoint differs: the container
  // joins it and no new s3fs runs.
  if (const auto found = s3_mounts_.find(mount_name); found != s3_mounts_.end()) {
    found->second.containers.insert(container_id);
    co_return found->second.mount_path;
  }

  fs::path mount_path = volume_dir_ / "s3mounts" / mount_name;
  // Creating directories blocks, so it runs on the pool; the lambda captures the paths by value
  // because it runs on another thread.
  auto prepare = core::run_blocking(pool_, [mounts_dir = volume_dir_ / "s3mounts", mount_path] {
    make_directories(mounts_dir);
    make_directories(mount_path);
  });
  co_await std::move(prepare);

  std::vector<std::string> argv = {"s3fs", s3_source(bucket, prefix), mount_path.string(), "-o", s3_options(endpoint)};
  obs::info(kTarget, "mounting S3 bucket via s3fs",
            {{"bucket", bucket},
             {"prefix", core::optional_debug_text(prefix)},
             {"mount_path", mount_path.string()}});

  core::ProcessOptions options;
  options.timeout = kS3fsTimeout;
  core::ProcessResult result;
  try {
    result = co_await core::run_process(std::move(argv), options);
  } catch (const std::system_error& e) {
    throw StorageError::io("failed to execute s3fs: " + core::os_error_text(e.code()));
  }
  // A time-out ends it by a signal, which reads as any other failed mount.
  if (result.exit_code != 0 || result.signal) {
    throw StorageError::io("s3fs mount failed: " + core::lossy_utf8(result.stderr_text));
  }

  // The mount is recorded only after s3fs succeeded, so a failed mount leaves no entry and a later
  // call tries again.
  s3_mounts_.emplace(
      mount_name,
      S3Mount{std::move(bucket), std::move(prefix), std::move(endpoint), mount_path, {std::move(container_id)}});
  co_return mount_path;
}

// Builds 26 characters from a 32-symbol alphabet at 5 bits each: 10 for the Unix time in
// milliseconds, then 16 for random bits. Because the alphabet is in ASCII order and the time
// leads, ids made in later milliseconds sort after earlier ones as strings.
std::string new_volume_id() {
  constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  std::string id(26, '0');
  auto millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // Fills right to left from the low 5 bits: millis 33 gives "0000000011".
  for (std::size_t i = 10; i-- > 0; millis >>= 5) id[i] = kAlphabet[millis & 31];

  std::array<unsigned char, 10> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw StorageError::io("failed to generate random volume id");
  }
  // Two groups of 40 bits, eight characters each.
  for (std::size_t group = 0; group < 2; ++group) {
    std::uint64_t bits = 0;
    // Five bytes packed big-endian give 40 bits, which fill characters 10 to 17 and then 18 to 25.
    for (std::size_t k = 0; k < 5; ++k) bits = (bits << 8) | random[group * 5 + k];
    for (std::size_t i = 8; i-- > 0; bits >>= 5) id[10 + group * 8 + i] = kAlphabet[bits & 31];
  }
  return id;
}

}  // namespace orvane::agent
