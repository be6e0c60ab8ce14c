/*
 * Sets this machine up as the first node and leader of a new cluster. It creates the data
 * directory and refuses to go on if a node config already exists. It then generates a WireGuard
 * key pair and saves a leader NodeConfig with Raft id 1. Next it bootstraps a single-voter Raft
 * group and polls until this node leads with its status applied. Last, it builds and encodes a
 * ClusterJoinToken from the API and Raft addresses, the public key, the overlay CIDR, a fresh
 * secret and a timestamp, and prints it in the instructions for joining.
 */
#include <boost/asio/this_coro.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <iostream>
#include <memory>

#include "command_error.h"
#include "commands.h"
#include "join_tokens.h"
#include "node_config.h"
#include "node_setup.h"
#include "orvane/core/sleep.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"
#include "orvane/scheduler/raft_coordinator.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;
using namespace std::chrono_literals;

// Raft id of the initializing node: it goes into the saved config, the RaftConfig and the printed
// summary alike.
constexpr scheduler::NodeId kLeaderRaftId = 1;

// A sole voter elects itself at once; this bounds the wait for it to lead and apply its
// membership, well past one election time-out.
constexpr auto kLeadershipLimit = 5s;

// Polls the coordinator every 2 ms until it reports Leader with applied set. It throws a Raft
// SchedulerError once kLeadershipLimit has passed; that message spells out "5 s" by hand, so it
// must change together with the constant.
asio::awaitable<void> await_leadership(std::shared_ptr<scheduler::RaftCoordinator> coordinator) {
  const auto deadline = std::chrono::steady_clock::now() + kLeadershipLimit;
  for (;;) {
    const scheduler::RaftStatus status = coordinator->status();
    // Status is read before the deadline is checked, so even a late first poll that already shows
    // leadership succeeds.
    if (status.role == scheduler::RaftRole::Leader && status.applied) co_return;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw scheduler::SchedulerError(scheduler::SchedulerError::Kind::Raft,
                                      "this node did not become the leader within 5 s");
    }
    co_await core::sleep_for(2ms);
  }
}

}  // namespace

asio::awaitable<void> cmd_node_init(NodeInit args, asio::thread_pool::executor_type blocking) {
  std::cout << "Initializing Orvane node as cluster leader..." << std::endl;
  // The path is converted lossily to UTF-8 once, so that messages and log fields stay valid text
  // for paths that are not UTF-8.
  const std::string data_dir_text = core::lossy_utf8(args.data_dir.string());
  try {
    create_data_directory(args.data_dir);
  } catch (const std::system_error&) {
    fail_with_context("Failed to create data directory: " + data_dir_text);
  }
  obs::info(kLogTarget, "Created data directory", {{"path", data_dir_text}});

  const std::filesystem::path config_path = node_config_path(args.data_dir);
  // This check comes before key generation and the config save, so a node that is already
  // initialized is left untouched.
  if (path_taken(config_path)) {
    throw CommandError(CommandError::Kind::Failed,
                       "Node already initialized. Configuration exists at " + core::lossy_utf8(config_path.string()) +
                           ". Use 'orvane node status' to check the node or remove the config file to reinitialize.");
  }

  // A random UUID in text form is the node's cluster identity, kept apart from its numeric Raft
  // id.
  const std::string node_id = boost::uuids::to_string(boost::uuids::random_generator()());
  obs::info(kLogTarget, "Generated node ID", {{"node_id", node_id}, {"raft_node_id", kLeaderRaftId}});

  std::cout << "  Generating WireGuard keypair..." << std::endl;
  const overlay::WireGuardKeyPair keys = co_await generate_node_keys();
  obs::info(kLogTarget, "Generated WireGuard keypair");

  NodeConfig config;
  config.node_id = node_id;
  config.raft_node_id = kLeaderRaftId;
  config.advertise_addr = args.advertise_addr;
  config.api_port = args.api_port;
  config.raft_port = args.raft_port;
  config.overlay_port = args.overlay_port;
  config.overlay_cidr = args.overlay_cidr;
  config.wireguard_private_key = keys.private_key;
  config.wireguard_public_key = keys.public_key;
  config.is_leader = true;
  config.created_at = rfc3339_utc(std::chrono::system_clock::now());
  auto saving = save_node_config(args.data_dir, std::move(config), blocking);
  co_await std::move(saving);

  std::cout << "  Starting Raft consensus..." << std::endl;
  const std::string raft_address = args.advertise_addr + ":" + std::to_string(args.raft_port);
  scheduler::RaftConfig raft;
  raft.node_id = kLeaderRaftId;
  raft.address = raft_address;
  // The heartbeat is half the smallest election time-out (150 of 300 ms), and the 300–600 ms range
  // is far below the 5 s leadership limit.
  raft.heartbeat_interval_ms = 150;
  raft.election_timeout_min_ms = 300;
  raft.election_timeout_max_ms = 600;
  raft.rpc_timeout_ms = 5000;
  raft.raft_port = args.raft_port;
  // Raft runs on this coroutine's executor; the thread pool is passed separately for its blocking
  // work.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::shared_ptr<scheduler::RaftCoordinator> coordinator;
  try {
    coordinator = std::make_shared<scheduler::RaftCoordinator>(raft, executor, blocking);
  } catch (const scheduler::SchedulerError&) {
    fail_with_context("Failed to create Raft coordinator");
  }
  try {
    // Bootstrap and the leadership wait share one handler, so a time-out in await_leadership is
    // also reported as a bootstrap failure.
    co_await coordinator->bootstrap();
    co_await await_leadership(coordinator);
  } catch (const scheduler::SchedulerError&) {
    fail_with_context("Failed to bootstrap Raft cluster");
  }
  obs::info(kLogTarget, "Raft cluster bootstrapped");

  const std::string api_address = args.advertise_addr + ":" + std::to_string(args.api_port);
  // auth_secret and created_at are assigned just below, each step with its own failure message.
  ClusterJoinToken join{api_address, raft_address, keys.public_key, args.overlay_cidr, {}, {}};
  try {
    join.auth_secret = new_join_secret();
  } catch (const std::runtime_error&) {
    fail_with_context("Failed to generate join secret");
  }
  join.created_at = rfc3339_utc(std::chrono::system_clock::now());
  std::string token;
  try {
    // Any std::exception from encoding is caught, not only SchedulerError or runtime_error.
    token = encode_cluster_join_token(join);
  } catch (const std::exception&) {
    fail_with_context("Failed to serialize join token");
  }

  // The printed join command names the API address; the token inside it also carries the Raft
  // address and the public key.
  std::cout << "\nNode initialized successfully!\n\n"
            << "Node ID:        " << node_id << "\n"
            << "Raft Node ID:   " << kLeaderRaftId << "\n"
            << "API Server:     http://" << api_address << "\n"
            << "Raft Address:   " << raft_address << "\n"
            << "Overlay Port:   " << args.overlay_port << "\n"
            << "Overlay CIDR:   " << args.overlay_cidr << "\n"
            << "WG Public Key:  " << keys.public_key << "\n\n"
            << "To join other nodes to this cluster, run:\n\n"
            << "  orvane node join " << api_address << " --token " << token << " --advertise-addr <NODE_IP>\n\n"
            << "Note: Start the control plane with 'orvane serve' to accept join requests." << std::endl;
}

}  // namespace orvane::cli
