/*
 * Maps NodeConfig to and from its JSON file. Saving renders two-space indented JSON, then on the
 * blocking pool writes a fresh temporary file in the data directory, syncs it, renames it over
 * node_config.json and syncs the directory. Loading reads the whole file on the pool, refuses text
 * that is not UTF-8, and parses it with the field table below. Both wrap failures in a
 * CommandError naming the path.
 */
#include "node_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <random>
#include <system_error>

#include "command_error.h"
#include "commands.h"
#include "orvane/core/blocking.h"
#include "orvane/core/unique_fd.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"
#include "orvane/spec/json_reader.h"

namespace orvane::cli {

namespace fs = std::filesystem;
using spec::field;
using spec::kRequired;

// All eleven members are required; unknown keys are skipped.
const spec::RecordDescription<NodeConfig>& describe(std::type_identity<NodeConfig>) {
  static constexpr spec::Field<NodeConfig> fields[] = {
      field<&NodeConfig::node_id>("node_id", kRequired),
      field<&NodeConfig::raft_node_id>("raft_node_id", kRequired),
      field<&NodeConfig::advertise_addr>("advertise_addr", kRequired),
      field<&NodeConfig::api_port>("api_port", kRequired),
      field<&NodeConfig::raft_port>("raft_port", kRequired),
      field<&NodeConfig::overlay_port>("overlay_port", kRequired),
      field<&NodeConfig::overlay_cidr>("overlay_cidr", kRequired),
      field<&NodeConfig::wireguard_private_key>("wireguard_private_key", kRequired),
      field<&NodeConfig::wireguard_public_key>("wireguard_public_key", kRequired),
      field<&NodeConfig::is_leader>("is_leader", kRequired),
      field<&NodeConfig::created_at>("created_at", kRequired),
  };
  static constexpr spec::RecordDescription<NodeConfig> description{"struct NodeConfig", fields,
                                                                   spec::OtherKeys::Ignore};
  return description;
}

namespace {

constexpr std::string_view kFileName = "node_config.json";

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
[[noreturn]] void fail_os(const char* what) { throw std::system_error(errno, std::system_category(), what); }

// Loops over short writes and retries on EINTR: a write that takes 1000 of 1500 bytes leaves 500
// for the next pass.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_os("failed to write the temporary file");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The temporary file of one write, removed unless it became the configuration.
class TemporaryFile {
 public:
  // A name already taken (EEXIST) draws a new random number, for at most 11 tries (attempt 0 to
  // 10); any other error fails at once. Names look like ".node_config.json.<number>.tmp".
  explicit TemporaryFile(int dir) : dir_(dir) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      name_ = "." + std::string(kFileName) + "." + std::to_string(random()) + ".tmp";
      // O_EXCL|O_NOFOLLOW: never an existing file, never through a link planted there.
      fd_ = core::UniqueFd(::openat(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd_) break;
      if (errno != EEXIST || attempt == 10) fail_os("failed to create a temporary file");
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Unlinks the file while it still has a name, that is on any path that did not reach rename_to;
  // fd_ closes itself.
  ~TemporaryFile() {
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
  }

  int fd() const { return fd_.get(); }
  void close() {
    // The descriptor is released first so UniqueFd does not close it a second time; an error from
    // close is reported as a write failure.
    if (::close(fd_.release()) != 0) fail_os("failed to write the temporary file");
  }
  // Within one directory, rename replaces an existing configuration in one step; clearing the name
  // keeps the destructor from unlinking the file now in place.
  void rename_to(std::string_view target) {
    if (::renameat(dir_, name_.c_str(), dir_, std::string(target).c_str()) != 0) {
      fail_os("failed to move the temporary file into place");
    }
    name_.clear();
  }

 private:
  int dir_;
  std::string name_;
  core::UniqueFd fd_;
};

// Order matters: contents are synced before the rename so the new name never points at unsynced
// data, and the directory sync makes the rename itself durable.
void replace_file(const fs::path& data_dir, const std::string& text) {
  const core::UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) fail_os("failed to open the data directory");
  TemporaryFile temporary(dir.get());
  // The mode exactly, whatever the umask left of it.
  if (::fchmod(temporary.fd(), 0600) != 0) fail_os("failed to set the temporary file's mode");
  write_all(temporary.fd(), text);
  if (::fsync(temporary.fd()) != 0) fail_os("failed to sync the temporary file");
  temporary.close();
  temporary.rename_to(kFileName);
  if (::fsync(dir.get()) != 0) fail_os("failed to sync the data directory");
}

// Reads to end of file in 4096-byte chunks, retrying on EINTR, and throws when the whole text is
// not UTF-8.
std::string read_file(const fs::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) fail_os("failed to open the file");
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_os("failed to read the file");
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!core::is_utf8(text)) throw std::runtime_error("the file is not valid UTF-8");
  return text;
}

}  // namespace

fs::path node_config_path(const fs::path& data_dir) { return data_dir / kFileName; }

std::string node_config_text(const NodeConfig& config) {
  nlohmann::ordered_json json;
  json["node_id"] = config.node_id;
  json["raft_node_id"] = config.raft_node_id;
  json["advertise_addr"] = config.advertise_addr;
  json["api_port"] = config.api_port;
  json["raft_port"] = config.raft_port;
  json["overlay_port"] = config.overlay_port;
  json["overlay_cidr"] = config.overlay_cidr;
  json["wireguard_private_key"] = config.wireguard_private_key;
  json["wireguard_public_key"] = config.wireguard_public_key;
  json["is_leader"] = config.is_leader;
  json["created_at"] = config.created_at;
  return json.dump(2);
}

NodeConfig parse_node_config(std::string_view text) { return spec::read_json<NodeConfig>(text); }

boost::asio::awaitable<void> save_node_config(fs::path data_dir, NodeConfig config,
                                              boost::asio::thread_pool::executor_type pool) {
  const fs::path path = node_config_path(data_dir);
  std::string text;
  try {
    text = node_config_text(config);
  } catch (const std::exception&) {
    fail_with_context("Failed to serialize node config");
  }
  try {
    // The lambda holds its own copies of the directory and the text, since it runs on the pool
    // while this frame is suspended.
    auto write = core::run_blocking(pool, [data_dir, text = std::move(text)] { replace_file(data_dir, text); });
    co_await std::move(write);
  } catch (const std::exception&) {
    // The path is passed through lossy_utf8 before it enters the message and the log.
    fail_with_context("Failed to write node config to " + core::lossy_utf8(path.string()));
  }
  observability::info(kLogTarget, "Saved node configuration", {{"path", core::lossy_utf8(path.string())}});
}

boost::asio::awaitable<NodeConfig> load_node_config(fs::path data_dir, boost::asio::thread_pool::executor_type pool) {
  const fs::path path = node_config_path(data_dir);
  std::string text;
  try {
    auto read = core::run_blocking(pool, [path] { return read_file(path); });
    text = co_await std::move(read);
  } catch (const std::exception&) {
    fail_with_context("Failed to read node config from " + core::lossy_utf8(path.string()));
  }
  try {
    // Only spec::ReadError is wrapped as a parse failure; other exceptions leave unchanged.
    co_return parse_node_config(text);
  } catch (const spec::ReadError&) {
    fail_with_context("Failed to parse node config");
  }
}

}  // namespace orvane::cli
