#pragma once
// The WireGuard overlay interface of a joined deployment: named after the deployment, keyed with
// a fresh key pair, addressed from the overlay network, created and brought up with `ip` and `wg`
// (found on PATH), and removed again at clean-up together with its configuration file.
// OverlayManager is thread-safe; set-up is meant to run once, before the manager is shared.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/overlay/wireguard.h"

namespace orvane::overlay {

// Fixed: no option or node setting changes them for a joined deployment.
inline constexpr std::string_view kOverlayNetwork = "10.200.0.0";
inline constexpr std::uint8_t kOverlayPrefixLen = 16;
inline constexpr std::uint16_t kOverlayListenPort = 51820;
inline constexpr std::string_view kWireGuardConfigDir = "/etc/wireguard";

// Hands out the addresses after `base`, one by one: the n-th call adds n to the last octet
// and n / 256 to the third, each mod 256 without carry. Thread-safe, lock-free.
class IpAllocator {
 public:
  explicit IpAllocator(boost::asio::ip::address_v4 base) : base_(base) {}
  boost::asio::ip::address_v4 allocate();

 private:
  boost::asio::ip::address_v4 base_;
  std::atomic<std::uint32_t> next_{1};
};

// "ov-", at most five of the name's characters from [a-z0-9-] (capitals lowered, anything else
// dropped), "-global": at most 15 bytes, and never a path, whatever the remote name holds.
std::string global_interface_name(std::string_view deployment);

// One interface with its settings; the calls run the host's `ip` and `wg`. Not thread-safe.
class WireGuardInterface {
 public:
  // The configuration file goes directly into `config_dir`, as "{name}.conf".
  WireGuardInterface(std::string name, WireGuardConfig config, std::filesystem::path config_dir);

  const std::string& name() const { return name_; }
  std::filesystem::path config_path() const;

  // `ip link add dev {name} type wireguard`. Throws OverlayError Interface: the operating
  // system's text when `ip` cannot be started, else "Failed to create WireGuard interface: "
  // and its standard error.
  boost::asio::awaitable<void> create() const;
  // Writes "[Interface]", "PrivateKey = ", "ListenPort = " and "Address = " lines, mode 0600,
  // created or truncated, never through a symbolic link. Throws OverlayError Interface with the
  // operating system's text; once the file was opened it counts as written.
  void write_config_file();
  // Gives the interface the file's key (on wg's standard input) and port, its address, and
  // sets it up. Throws OverlayError Interface "Failed to bring up WireGuard interface: " and
  // the failing command's standard error (or the operating system's text).
  boost::asio::awaitable<void> bring_up() const;

  bool config_file_written() const { return config_file_written_; }

 private:
  std::string name_;
  WireGuardConfig config_;
  std::filesystem::path config_dir_;
  bool config_file_written_ = false;
};

class OverlayManager {
 public:
  // No interface yet. `config_dir` is where the interface's file goes.
  explicit OverlayManager(std::string deployment,
                          std::filesystem::path config_dir = std::filesystem::path(kWireGuardConfigDir));

  // Returns the interface name. Throws OverlayError Network: "Failed to generate keys: ",
  // "Failed to create global overlay: " or "Failed to configure global overlay: " and the step's
  // text. What was made before a failure (or a cancellation) is still removed by cleanup.
  boost::asio::awaitable<std::string> setup_global_overlay();

  // Deletes the interface and the configuration file that set-up made, whether or not it
  // finished; reports nothing. Later calls find nothing left to delete.
  boost::asio::awaitable<void> cleanup();

  // Set only when the whole set-up succeeded.
  std::optional<std::string> global_interface() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane::overlay
