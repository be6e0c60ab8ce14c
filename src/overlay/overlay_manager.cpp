/*
 * Creates one WireGuard interface for a deployment's global overlay and removes it again.
 * OverlayManager only forwards to setup and clean, each of which holds its own shared_ptr to
 * State, so State stays alive while they run. Setup generates keys, takes the next overlay
 * address, creates the link, writes a mode 0600 config file and brings the interface up. It
 * records in State each thing it makes as soon as that thing exists. Clean takes those records
 * under the mutex and deletes the link and the file.
 */
#include "orvane/overlay/overlay_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "key_input.h"
#include "orvane/core/child_process.h"
#include "orvane/core/os_error.h"
#include "orvane/core/unique_fd.h"
#include "orvane/core/utf8.h"
#include "orvane/overlay/overlay_command.h"
#include "orvane/overlay/overlay_error.h"

namespace orvane::overlay {

namespace asio = boost::asio;
using Kind = OverlayError::Kind;

// Shared by the manager and every running setup or cleanup. The const fields are set once and read
// without the lock.
struct OverlayManager::State {
  State(std::string name, std::filesystem::path dir)
      : deployment(std::move(name)),
        config_dir(std::move(dir)),
        ip_allocator(asio::ip::make_address_v4(kOverlayNetwork)) {}

  const std::string deployment;
  const std::filesystem::path config_dir;
  // Hands out addresses without the mutex, because allocate advances an atomic counter.
  IpAllocator ip_allocator;

  mutable std::mutex mutex;  // never held across a suspension
  // Reported by global_interface(). It is set only once every set-up step has succeeded, and
  // cleanup clears it.
  std::optional<std::string> global_interface;
  // What set-up made so far, and what cleanup still has to delete.
  std::optional<std::string> created_interface;
  std::optional<std::filesystem::path> written_file;
};

namespace {

using State = OverlayManager::State;

constexpr std::size_t kShortNameBytes = 5;  // "ov-" + 5 + "-global" is the 15 bytes Linux allows

[[noreturn]] void fail_io(int error_number) { throw OverlayError(Kind::Interface, core::os_error_text(error_number)); }

// The program's standard error as one line of a message.
std::string error_output(const core::ProcessResult& result) {
  // Trimmed so that a trailing newline from the program does not end up inside the message.
  return std::string(core::trim_white_space(core::lossy_utf8(result.stderr_text)));
}

// Runs one step of the set-up; an `ip` or `wg` that cannot be started fails with the system's text.
asio::awaitable<core::ProcessResult> run_step(std::vector<std::string> argv, int stdin_fd) {
  core::ProcessOptions options;
  options.stdin_fd = stdin_fd;
  options.timeout = kOverlayCommandTimeout;
  try {
    co_return co_await core::run_process(std::move(argv), options);
  } catch (const std::system_error& e) {
    throw OverlayError(Kind::Interface, core::os_error_text(e.code()));
  }
}

bool succeeded(const core::ProcessResult& result) {
  // A timed-out run counts as failed here, because run_step does not throw on timeout.
  return result.exit_code == 0 && !result.signal && !result.timed_out;
}

asio::awaitable<void> bring_up_step(std::vector<std::string> argv, int stdin_fd) {
  const core::ProcessResult result = co_await run_step(std::move(argv), stdin_fd);
  if (!succeeded(result)) {
    throw OverlayError(Kind::Interface, "Failed to bring up WireGuard interface: " + error_output(result));
  }
}

// Each failure becomes a Network error that names its stage. The message is held in failure and
// thrown after the handler, which lets the config-file record be stored before the throw.
asio::awaitable<std::string> setup(std::shared_ptr<State> state) {
  const std::string name = global_interface_name(state->deployment);
  WireGuardKeyPair keys;
  try {
    keys = co_await generate_wireguard_keypair();
  } catch (const OverlayError& e) {
    throw OverlayError(Kind::Network, std::string("Failed to generate keys: ") + e.what());
  }
  // Every call takes a fresh address, including calls that later fail.
  const asio::ip::address_v4 address = state->ip_allocator.allocate();
  WireGuardInterface interface(name, WireGuardConfig(std::move(keys.private_key), std::move(keys.public_key), address,
                                                     kOverlayPrefixLen, kOverlayListenPort),
                               state->config_dir);

  std::optional<std::string> failure;
  try {
    co_await interface.create();
  } catch (const OverlayError& e) {
    failure = std::string("Failed to create global overlay: ") + e.what();
  }
  // Nothing has been made yet, so a failed create leaves no record for cleanup to act on.
  if (failure) throw OverlayError(Kind::Network, *failure);
  {
    const std::scoped_lock lock(state->mutex);
    // Recorded before the later steps, so cleanup deletes the link even if those steps fail.
    state->created_interface = name;
  }

  try {
    interface.write_config_file();
  } catch (const OverlayError& e) {
    failure = std::string("Failed to configure global overlay: ") + e.what();
  }
  // Checked even after a failure. write_config_file may create the file and then fail at fchmod or
  // at a write, and this record still lets cleanup unlink it.
  if (interface.config_file_written()) {
    const std::scoped_lock lock(state->mutex);
    state->written_file = interface.config_path();
  }
  if (failure) throw OverlayError(Kind::Network, *failure);
  try {
    co_await interface.bring_up();
  } catch (const OverlayError& e) {
    failure = std::string("Failed to configure global overlay: ") + e.what();
  }
  if (failure) throw OverlayError(Kind::Network, *failure);

  const std::scoped_lock lock(state->mutex);
  state->global_interface = name;
  co_return name;
}

asio::awaitable<void> clean(std::shared_ptr<State> state) {
  std::optional<std::string> interface;
  std::optional<std::filesystem::path> file;
  {
    const std::scoped_lock lock(state->mutex);
    // The records are taken and cleared in one locked step, so a second cleanup, or one racing
    // this one, finds nothing left to delete.
    interface = std::exchange(state->created_interface, std::nullopt);
    file = std::exchange(state->written_file, std::nullopt);
    state->global_interface.reset();
  }
  if (interface) {
    try {
      std::vector<std::string> args{"link", "del", *interface};
      co_await run_overlay_command("ip", std::move(args));
    } catch (const OverlayError&) {
      // Gone already, or not ours to delete any more: nothing to report.
    }
  }
  if (file) ::unlink(file->c_str());
}

}  // namespace

asio::ip::address_v4 IpAllocator::allocate() {
  const std::uint32_t n = next_.fetch_add(1, std::memory_order_relaxed);
  asio::ip::address_v4::bytes_type bytes = base_.to_bytes();
  // The counter is added to the base's last two bytes, and each byte wraps on its own. For
  // example, n = 257 adds 1 to the fourth byte and 1 to the third.
  bytes[3] = static_cast<unsigned char>(bytes[3] + n % 256);
  bytes[2] = static_cast<unsigned char>(bytes[2] + (n / 256) % 256);
  return asio::ip::address_v4(bytes);
}

// Keeps up to five of the deployment's lower-case letters, digits and dashes, lowers upper-case
// ASCII and drops everything else. "My_App-2x" gives "myapp", so the name is "ov-myapp-global"; an
// empty deployment gives "ov--global".
std::string global_interface_name(std::string_view deployment) {
  std::string short_name;
  for (const char c : deployment) {
    if (short_name.size() == kShortNameBytes) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      short_name += c;
    } else if (c >= 'A' && c <= 'Z') {
      short_name += static_cast<char>(c - 'A' + 'a');
    }
  }
  return "ov-" + short_name + "-global";
}

WireGuardInterface::WireGuardInterface(std::string name, WireGuardConfig config, std::filesystem::path config_dir)
    : name_(std::move(name)), config_(std::move(config)), config_dir_(std::move(config_dir)) {}

std::filesystem::path WireGuardInterface::config_path() const { return config_dir_ / (name_ + ".conf"); }

asio::awaitable<void> WireGuardInterface::create() const {
  std::vector<std::string> argv{"ip", "link", "add", "dev", name_, "type", "wireguard"};
  const core::ProcessResult result = co_await run_step(std::move(argv), -1);
  if (!succeeded(result)) {
    throw OverlayError(Kind::Interface, "Failed to create WireGuard interface: " + error_output(result));
  }
}

void WireGuardInterface::write_config_file() {
  // The name is built from [a-z0-9-] only, so the file lands directly in the directory.
  const core::UniqueFd dir(::open(config_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) fail_io(errno);
  const std::string file_name = name_ + ".conf";
  // O_NOFOLLOW makes the open fail if the name is a symbolic link, so the key is never written
  // through one. openat ties the file to the directory opened above.
  const core::UniqueFd file(
      ::openat(dir.get(), file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) fail_io(errno);
  // Set as soon as the file exists, before any later step can throw.
  config_file_written_ = true;
  // An existing file keeps its mode through open: the private key must not stay readable.
  if (::fchmod(file.get(), 0600) != 0) fail_io(errno);
  const std::string text = "[Interface]\nPrivateKey = " + config_.private_key +
                           "\nListenPort = " + std::to_string(config_.listen_addr.port()) +
                           "\nAddress = " + config_.address + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero is reported as EIO instead of looping forever.
    if (n <= 0) fail_io(n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
}

asio::awaitable<void> WireGuardInterface::bring_up() const {
  // `wg setconf` refuses the file's Address line, so the three settings go one by one.
  const core::UniqueFd key = input_holding(config_.private_key);
  // Each argument vector is built before its step: g++ 12 cannot take a braced list inside co_await.
  std::vector<std::string> set_key{"wg", "set", name_, "private-key", "/dev/stdin", "listen-port",
                                   std::to_string(config_.listen_addr.port())};
  // The three steps run in order and the first failure stops the rest. The address and the up
  // state are therefore only applied to a link that already has its key and port.
  co_await bring_up_step(std::move(set_key), key.get());
  std::vector<std::string> add_address{"ip", "address", "add", config_.address, "dev", name_};
  co_await bring_up_step(std::move(add_address), -1);
  std::vector<std::string> set_up{"ip", "link", "set", name_, "up"};
  co_await bring_up_step(std::move(set_up), -1);
}

OverlayManager::OverlayManager(std::string deployment, std::filesystem::path config_dir)
    : state_(std::make_shared<State>(std::move(deployment), std::move(config_dir))) {}

asio::awaitable<std::string> OverlayManager::setup_global_overlay() { return setup(state_); }

asio::awaitable<void> OverlayManager::cleanup() { return clean(state_); }

std::optional<std::string> OverlayManager::global_interface() const {
  // Locked because setup and cleanup may change the field from other threads.
  const std::scoped_lock lock(state_->mutex);
  return state_->global_interface;
}

}  // namespace orvane::overlay
