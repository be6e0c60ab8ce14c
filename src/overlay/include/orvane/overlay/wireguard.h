#pragma once
// WireGuard key pairs from the `wg` program, and the settings of one overlay interface.
// Stateless; any number of calls may run at once.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::overlay {

struct WireGuardKeyPair {
  std::string private_key;
  std::string public_key;
};

// Each `wg` run is ended past this.
inline constexpr std::chrono::seconds kWgTimeout{10};

// Runs `wg genkey`, then `wg pubkey` with the private key on its standard input (never on a
// command line). Both keys are non-empty, trimmed of white space, and the public one is what
// `wg pubkey` made of the private one. Throws OverlayError: Io when `wg` cannot be started (the
// operating system's text alone), PrivateKeyFailed or PublicKeyFailed with wg's standard error
// when it fails, EmptyPrivateKey or EmptyPublicKey, TimedOut.
boost::asio::awaitable<WireGuardKeyPair> generate_wireguard_keypair();

// The interface part of an overlay interface's configuration: "PrivateKey = " takes
// private_key, "ListenPort = " the port of listen_addr, "Address = " address. Peers are kept
// apart from it.
struct WireGuardConfig {
  // address: the IPv4 address in dotted decimal, "/", prefix_len in decimal (not compared with
  // 32); listen_addr: 0.0.0.0 with listen_port. The keys are kept as given.
  WireGuardConfig(std::string private_key, std::string public_key, boost::asio::ip::address_v4 ip,
                  std::uint8_t prefix_len, std::uint16_t listen_port);

  std::string private_key;
  std::string public_key;
  std::string address;
  boost::asio::ip::udp::endpoint listen_addr;
};

}  // namespace orvane::overlay
