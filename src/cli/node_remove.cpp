/*
 * Removes another node from the cluster by sending DELETE to its path on the local node's cluster
 * API, adding "?force=true" when forced. Removing the local node's own id is refused before any
 * request goes out.
 */
#include <iostream>

#include "cluster_api.h"
#include "command_error.h"
#include "commands.h"
#include "orvane/observability/log.h"

namespace orvane::cli {

namespace asio = boost::asio;

asio::awaitable<void> cmd_node_remove(NodeRemove args, asio::thread_pool::executor_type blocking) {
  require_node_id(args.node_id);
  const NodeConfig config = co_await load_local_node(blocking);
  // This is an exact string comparison with the id in the local config.
  if (args.node_id == config.node_id) {
    throw CommandError(CommandError::Kind::Failed,
                       "Cannot remove the current node. To leave the cluster, stop the node and remove its data "
                       "directory.");
  }
  std::cout << "Removing node '" << args.node_id << "' from cluster..." << std::endl;
  if (args.force) observability::warn(kLogTarget, "Force removal enabled - services will not be migrated");

  auto removing = change_node(blocking, "DELETE",
                              cluster_api_url(config, "/api/v1/cluster/nodes/" + path_segment(args.node_id)) +
                                  (args.force ? "?force=true" : ""),
                              "", "Failed to send remove request", "Failed to remove node");
  co_await std::move(removing);
  std::cout << "Node '" << args.node_id << "' removed successfully.\n";
  // The migration line depends only on the flag, not on anything in the server's reply.
  if (!args.force) std::cout << "Services have been migrated to other nodes.\n";
  std::cout << std::flush;
}

}  // namespace orvane::cli
