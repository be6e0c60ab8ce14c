/*
 * Shows one node's status. With no id given, or with the local node's own id, it prints the local
 * config with no network call. Otherwise it GETs the node from the cluster API and prints the
 * returned record. Every text field is escaped with printable before output.
 */
#include <iostream>

#include "cluster_api.h"
#include "command_error.h"
#include "commands.h"
#include "orvane/core/debug_text.h"
#include "orvane/scheduler/node_records.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

void print_heading() { std::cout << "Node Status\n" << std::string(50, '=') << "\n\n"; }

// A worker's identity came from the cluster, so the file's texts are shown escaped too.
void print_local(const NodeConfig& config) {
  print_heading();
  // Escaped once and reused in the three endpoint lines below.
  const std::string addr = core::printable(config.advertise_addr);
  std::cout << "Node ID:            " << core::printable(config.node_id) << "\n"
            << "Raft Node ID:       " << config.raft_node_id << "\n"
            << "Role:               " << (config.is_leader ? "Leader" : "Worker") << "\n"
            << "Created At:         " << core::printable(config.created_at) << "\n\n"
            << "Network Configuration:\n"
            << "  Advertise Address: " << addr << "\n"
            << "  API Port:          " << config.api_port << "\n"
            << "  Raft Port:         " << config.raft_port << "\n"
            << "  Overlay Port:      " << config.overlay_port << "\n"
            << "  Overlay CIDR:      " << core::printable(config.overlay_cidr) << "\n\n"
            << "WireGuard:\n"
            << "  Public Key:        " << core::printable(config.wireguard_public_key) << "\n\n"
            << "Endpoints:\n"
            << "  API:   http://" << addr << ":" << config.api_port << "\n"
            << "  Raft:  " << addr << ":" << config.raft_port << "\n"
            << "  WG:    " << addr << ":" << config.overlay_port << "/udp\n"
            << std::flush;
}

void print_remote(const scheduler::NodeStatus& node) {
  print_heading();
  std::cout << "Node ID:    " << core::printable(node.id) << "\n"
            << "Address:    " << core::printable(node.address) << "\n"
            << "Status:     " << core::printable(node.status) << "\n"
            << "Mode:       " << core::printable(node.mode) << "\n"
            << "Leader:     " << (node.is_leader ? "Yes" : "No") << "\n";
  if (!node.services.empty()) std::cout << "Services:   " << core::printable(comma_joined(node.services)) << "\n";
  std::cout << std::flush;
}

}  // namespace

asio::awaitable<void> cmd_node_status(NodeStatus args, asio::thread_pool::executor_type blocking) {
  const NodeConfig config = co_await load_local_node(blocking);
  // With no id given, the local node is the target.
  const std::string target = args.node_id.value_or(config.node_id);
  if (target == config.node_id) {
    print_local(config);
    co_return;
  }
  const core::HttpClient client = cluster_client(blocking, 10s);
  core::HttpRequest request;
  request.url = cluster_api_url(config, "/api/v1/cluster/nodes/" + path_segment(target));
  ClusterReply reply;
  try {
    auto sending = exchange(client, std::move(request));
    reply = co_await std::move(sending);
  } catch (const std::exception&) {
    fail_with_context("Failed to fetch node status");
  }
  // Any non-success status is reported as "not found", whatever the actual code.
  if (!reply.success()) throw CommandError(CommandError::Kind::Failed, "Node '" + target + "' not found in cluster");
  scheduler::NodeStatus node;
  try {
    // A failure while reading the body is rethrown into the same parse-failure message.
    if (reply.body_failure) std::rethrow_exception(reply.body_failure);
    node = scheduler::NodeStatus::deserialize(reply.body);
  } catch (const std::exception&) {
    fail_with_context("Failed to parse node status");
  }
  print_remote(node);
}

}  // namespace orvane::cli
