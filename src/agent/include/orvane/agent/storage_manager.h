#pragma once
// The host side of container volumes: named volumes that outlive containers, anonymous ones
// removed with their container, S3 buckets mounted through s3fs. Not thread-safe: the runtime
// keeps the one manager behind its own lock. The plain calls work on the file system and block:
// run them on the blocking pool; mount_s3 puts its own file work there.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace orvane::agent {

// what(): "Volume '{name}' not found", "IO error: {error}", "Invalid volume name: {name}".
class StorageError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { NotFound, Io, InvalidName };

  static StorageError not_found(const std::string& name);
  static StorageError io(const std::string& error);
  static StorageError invalid_name(const std::string& name);

  Kind kind() const noexcept { return kind_; }

 private:
  StorageError(Kind kind, const std::string& text);
  Kind kind_;
};

struct VolumeInfo {
  std::string name;
  std::filesystem::path path;
  std::set<std::string> containers;
  bool anonymous = false;
};

struct S3Mount {
  std::string bucket;
  std::optional<std::string> prefix;
  std::optional<std::string> endpoint;
  std::filesystem::path mount_path;
  std::set<std::string> containers;
};

class StorageManager {
 public:
  // Creates volume_dir with its parents; `pool` runs s3fs.
  StorageManager(std::filesystem::path volume_dir, boost::asio::thread_pool::executor_type pool);

  std::filesystem::path ensure_volume(const std::string& name);
  void attach_volume(const std::string& name, const std::string& container_id);
  // A container id holding "/" is refused with InvalidName: it becomes part of a directory name.
  std::filesystem::path create_anonymous_volume(const std::string& container_id, const std::string& target);
  // Deletes with core::remove_tree, so a link inside a volume never takes its target along.
  void cleanup_anonymous_volumes(const std::string& container_id);
  // The one anonymous volume at `path` (as create_anonymous_volume gave it), and no other: for
  // undoing a creation that failed. Unknown paths are no failure.
  void remove_anonymous_volume(const std::filesystem::path& path);
  // Mounts once per bucket and prefix; s3fs is ended past kS3fsTimeout. The caller keeps the
  // manager alive (and locked) until the returned task has finished.
  boost::asio::awaitable<std::filesystem::path> mount_s3(std::string bucket, std::optional<std::string> prefix,
                                                         std::optional<std::string> endpoint,
                                                         std::string container_id);

  const std::filesystem::path& volume_dir() const noexcept { return volume_dir_; }

  static constexpr std::chrono::seconds kS3fsTimeout{60};

 private:
  std::filesystem::path volume_dir_;
  boost::asio::thread_pool::executor_type pool_;
  std::map<std::string, VolumeInfo> volumes_;
  std::map<std::string, S3Mount> s3_mounts_;
};

// 26 lower-case Crockford base-32 characters: 48 bits of Unix milliseconds, 80 random bits.
std::string new_volume_id();

}  // namespace orvane::agent
