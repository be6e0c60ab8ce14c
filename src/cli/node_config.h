#pragma once
// The node configuration file, "node_config.json" in a node's data directory: the node's
// identity, its ports and its WireGuard key pair. Its presence marks the node as set up; it holds
// the private key, so it is only ever the owner's to read (0600).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::cli {

// Where `node join` and the node client commands keep the file; `node init` takes any.
inline constexpr std::string_view kNodeDataDir = "/var/lib/orvane";

struct NodeConfig {
  std::string node_id;
  std::uint64_t raft_node_id = 0;
  std::string advertise_addr;
  std::uint16_t api_port = 0;
  std::uint16_t raft_port = 0;
  std::uint16_t overlay_port = 0;
  std::string overlay_cidr;
  std::string wireguard_private_key;
  std::string wireguard_public_key;
  bool is_leader = false;
  std::string created_at;  // RFC 3339 as written; read as any text
  bool operator==(const NodeConfig&) const = default;
};

std::filesystem::path node_config_path(const std::filesystem::path& data_dir);

// The file's text: two-space indented JSON, members in field order, no final line break.
// Throws what the JSON writer throws for text that is not UTF-8.
std::string node_config_text(const NodeConfig& config);
// Every member required, a repeated one refused, others skipped. Throws spec::ReadError.
NodeConfig parse_node_config(std::string_view text);

// Replaces the file whole, or leaves an earlier one as it was: a temporary file in data_dir
// (0600, synced) renamed over it, then the directory synced. data_dir must exist. Throws
// CommandError "Failed to serialize node config" or "Failed to write node config to {path}"
// with the cause. Runs on `pool`.
boost::asio::awaitable<void> save_node_config(std::filesystem::path data_dir, NodeConfig config,
                                              boost::asio::thread_pool::executor_type pool);
// Throws CommandError "Failed to read node config from {path}" (missing, unreadable, not UTF-8)
// or "Failed to parse node config", with the cause. Runs on `pool`.
boost::asio::awaitable<NodeConfig> load_node_config(std::filesystem::path data_dir,
                                                    boost::asio::thread_pool::executor_type pool);

}  // namespace orvane::cli
