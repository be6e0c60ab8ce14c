/*
 * Joins this machine to an existing cluster as a worker. It decodes the join token and generates a
 * key pair. It then prepares the fixed data directory and refuses if a config is already there.
 * Next it POSTs the token, the advertise address, the fixed overlay and Raft ports, the public
 * key, the mode and the services to the token's API endpoint. The leader's reply supplies the node
 * id, Raft id, overlay IP and peers, which together with the token's CIDR and the fixed ports make
 * up the saved non-leader NodeConfig.
 */
#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <nlohmann/json.hpp>

#include <iostream>

#include "cluster_api.h"
#include "command_error.h"
#include "commands.h"
#include "join_tokens.h"
#include "node_config.h"
#include "node_setup.h"
#include "orvane/core/debug_text.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"
#include "orvane/scheduler/node_records.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;
using namespace std::chrono_literals;

// What a worker is given; the leader's own ports do not matter here.
constexpr std::uint16_t kApiPort = 8080;
// The same Raft and overlay ports go into the join request and into the saved config, so the
// leader's record and the local file agree.
constexpr std::uint16_t kRaftPort = 9000;
constexpr std::uint16_t kOverlayPort = 51820;
// Bounds the whole join exchange with the leader.
constexpr auto kJoinTimeout = 30s;

bool starts_with_scheme(std::string_view text, std::string_view scheme) {
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != scheme[i]) return false;
  }
  return true;
}

// The token's endpoint is a bare "host:port" as `node init` writes it, or a URL whose scheme
// (https, say) is kept.
std::string join_url(const std::string& endpoint) {
  const bool has_scheme = starts_with_scheme(endpoint, "http://") || starts_with_scheme(endpoint, "https://");
  return (has_scheme ? "" : "http://") + endpoint + "/api/v1/cluster/join";
}

// Plain HTTP to another host lets anyone on the way read the token and its secret.
void warn_when_sent_in_clear(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  // A URL that fails to parse, or any scheme other than http, returns without a warning.
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::http) return;
  // An IPv6 host is taken in its address form, without the brackets, so that make_address can
  // parse it.
  const std::string host = parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string()
                                                                               : std::string(parsed->encoded_host());
  boost::system::error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (!error ? address.is_loopback() : host == "localhost") return;
  obs::warn(kLogTarget, "The join token and its secret go to the leader unencrypted; use an https:// endpoint",
            {{"url", url}});
}

// ordered_json keeps the fields in insertion order in the body.
std::string join_request(const NodeJoin& args, const std::string& public_key) {
  nlohmann::ordered_json body;
  body["token"] = args.token;
  body["advertise_addr"] = args.advertise_addr;
  body["overlay_port"] = kOverlayPort;
  body["raft_port"] = kRaftPort;
  body["wg_public_key"] = public_key;
  body["mode"] = args.mode;
  // null marks the absence of --services, which keeps it distinct from an empty list.
  body["services"] = args.services ? nlohmann::ordered_json(*args.services) : nlohmann::ordered_json(nullptr);
  return body.dump();
}

}  // namespace

asio::awaitable<void> cmd_node_join(NodeJoin args, asio::thread_pool::executor_type blocking) {
  std::cout << "Joining Orvane cluster at " << args.leader_addr << "..." << std::endl;
  // The token is decoded first, so a malformed token fails before any keys or directories are
  // made.
  const ClusterJoinToken token = decode_cluster_join_token(args.token);
  obs::info(kLogTarget, "Parsed join token",
            {{"api_endpoint", token.api_endpoint}, {"overlay_cidr", token.overlay_cidr}});

  std::cout << "  Generating WireGuard keypair..." << std::endl;
  const overlay::WireGuardKeyPair keys = co_await generate_node_keys();

  // The data directory is the fixed kNodeDataDir, not a command argument.
  const std::filesystem::path data_dir(kNodeDataDir);
  try {
    create_data_directory(data_dir);
  } catch (const std::system_error&) {
    fail_with_context("Failed to create data directory");
  }
  const std::filesystem::path config_path = node_config_path(data_dir);
  if (path_taken(config_path)) {
    throw CommandError(CommandError::Kind::Failed, "Node already initialized. Configuration exists at " +
                                                       core::lossy_utf8(config_path.string()) +
                                                       ". Remove the config file to join a different cluster.");
  }

  std::cout << "  Contacting leader at " << core::printable(token.api_endpoint) << "..." << std::endl;
  const core::HttpClient client = cluster_client(blocking, kJoinTimeout);
  core::HttpRequest request;
  request.method = "POST";
  request.url = join_url(token.api_endpoint);
  request.body = join_request(args, keys.public_key);
  // This only warns; the request is sent either way.
  warn_when_sent_in_clear(request.url);
  ClusterReply reply;
  try {
    auto sending = exchange(client, std::move(request));
    reply = co_await std::move(sending);
  } catch (const std::exception&) {
    fail_with_context("Failed to send join request to leader");
  }
  if (!reply.success()) {
    // Any non-success status ends the command with the status and the reply body.
    throw CommandError(CommandError::Kind::Failed, "Join request failed: " + reply.status_and_body());
  }
  scheduler::NodeJoinResponse joined_as;
  try {
    // A failure while reading the body is rethrown here, so it gets the same "parse" message as a
    // bad JSON body.
    if (reply.body_failure) std::rethrow_exception(reply.body_failure);
    joined_as = scheduler::NodeJoinResponse::deserialize(reply.body);
  } catch (const std::exception&) {
    fail_with_context("Failed to parse join response");
  }
  obs::info(
      kLogTarget, "Received join response",
      {{"node_id", joined_as.node_id}, {"raft_node_id", joined_as.raft_node_id}, {"overlay_ip", joined_as.overlay_ip}});

  NodeConfig config;
  config.node_id = joined_as.node_id;
  config.raft_node_id = joined_as.raft_node_id;
  config.advertise_addr = args.advertise_addr;
  config.api_port = kApiPort;
  config.raft_port = kRaftPort;
  config.overlay_port = kOverlayPort;
  config.overlay_cidr = token.overlay_cidr;
  config.wireguard_private_key = keys.private_key;
  config.wireguard_public_key = keys.public_key;
  config.is_leader = false;
  config.created_at = rfc3339_utc(std::chrono::system_clock::now());
  auto saving = save_node_config(data_dir, std::move(config), blocking);
  co_await std::move(saving);

  std::cout << "  Configuring overlay network..." << std::endl;
  // Peers are only logged here; only their count is printed below.
  for (const scheduler::PeerNode& peer : joined_as.peers) {
    obs::info(kLogTarget, "Added peer", {{"peer_id", peer.node_id}, {"peer_addr", peer.advertise_addr}});
  }

  std::cout << "\nSuccessfully joined cluster!\n\n"
            << "Node ID:        " << core::printable(joined_as.node_id) << "\n"
            << "Raft Node ID:   " << joined_as.raft_node_id << "\n"
            << "Overlay IP:     " << core::printable(joined_as.overlay_ip) << "\n"
            << "Mode:           " << args.mode << "\n";
  if (args.services) std::cout << "Services:       " << comma_joined(*args.services) << "\n";
  std::cout << "Peers:          " << joined_as.peers.size() << "\n\n"
            << "Start the agent with 'orvane serve' to begin processing workloads." << std::endl;
}

}  // namespace orvane::cli
