/*
 * Sets a node's mode and services through a PUT to its mode path on the cluster API. The mode and
 * --services are checked before the local config is loaded, so bad input fails without reading it.
 * Services are sent as null when absent.
 */
#include <nlohmann/json.hpp>

#include <iostream>

#include "cluster_api.h"
#include "command_error.h"
#include "commands.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;

// Before anything is loaded: full alone, or replicate and dedicated with their services.
void check_mode(const NodeSetMode& args) {
  if (args.mode == "full") return;
  if (args.mode == "replicate" || args.mode == "dedicated") {
    // Only presence is checked, so an empty services list passes.
    if (args.services) return;
    throw CommandError(CommandError::Kind::Failed, "Mode '" + args.mode + "' requires --services to be specified");
  }
  throw CommandError(CommandError::Kind::Failed,
                     "Invalid mode '" + args.mode + "'. Valid modes are: full, replicate, dedicated");
}

}  // namespace

asio::awaitable<void> cmd_node_set_mode(NodeSetMode args, asio::thread_pool::executor_type blocking) {
  require_node_id(args.node_id);
  check_mode(args);
  const NodeConfig config = co_await load_local_node(blocking);
  std::cout << "Setting mode for node '" << args.node_id << "'..." << std::endl;

  nlohmann::ordered_json body;
  body["mode"] = args.mode;
  // "full" with --services still sends the list; check_mode does not reject it.
  body["services"] = args.services ? nlohmann::ordered_json(*args.services) : nlohmann::ordered_json(nullptr);
  auto setting = change_node(blocking, "PUT",
                             cluster_api_url(config, "/api/v1/cluster/nodes/" + path_segment(args.node_id) + "/mode"),
                             body.dump(), "Failed to send set-mode request", "Failed to set node mode");
  co_await std::move(setting);
  std::cout << "Node '" << args.node_id << "' mode set to '" << args.mode << "'.\n";
  if (args.services) std::cout << "Services: " << comma_joined(*args.services) << "\n";
  std::cout << std::flush;
}

}  // namespace orvane::cli
