/*
 * Adds a key=value label to a cluster node through the API address in the local node's config. The
 * label is split and checked before the config is loaded, and then sent as a JSON body of key and
 * value in a POST to the node's labels path.
 */
#include <nlohmann/json.hpp>

#include <iostream>

#include "cluster_api.h"
#include "command_error.h"
#include "commands.h"

namespace orvane::cli {

namespace asio = boost::asio;

asio::awaitable<void> cmd_node_label(NodeLabel args, asio::thread_pool::executor_type blocking) {
  require_node_id(args.node_id);
  // The value may hold further "=" and may be empty; the key may not.
  const std::size_t equals = args.label.find('=');
  if (equals == std::string::npos) {
    throw CommandError(CommandError::Kind::Failed,
                       "Invalid label format '" + args.label + "'. Expected key=value format.");
  }
  // Splits at the first '=': "env=a=b" gives key "env" and value "a=b", "env=" gives an empty
  // value, and "=x" is rejected just below.
  const std::string key = args.label.substr(0, equals);
  const std::string value = args.label.substr(equals + 1);
  if (key.empty()) throw CommandError(CommandError::Kind::Failed, "Label key cannot be empty");

  const NodeConfig config = co_await load_local_node(blocking);
  std::cout << "Adding label to node '" << args.node_id << "'..." << std::endl;
  nlohmann::ordered_json body;
  body["key"] = key;
  body["value"] = value;
  // The node id is encoded as a single path segment, so it cannot change the route.
  auto labelling = change_node(blocking, "POST",
                               cluster_api_url(config, "/api/v1/cluster/nodes/" + path_segment(args.node_id) + "/labels"),
                               body.dump(), "Failed to send label request", "Failed to add label");
  co_await std::move(labelling);
  std::cout << "Label '" << key << "=" << value << "' added to node '" << args.node_id << "'." << std::endl;
}

}  // namespace orvane::cli
