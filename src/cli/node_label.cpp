#include <nlohmann/json.hpp>

#include <iostream>

#include "cluster_api.h"
#include "command_error.h"
#include "commands.h"

namespace orvane::cli {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> cmd_node_label(NodeLabel args, asio::thread_pool::executor_type blocking) {
  // The value may hold further "=" and may be empty; the key may not.
  const std::size_t equals = args.label.find('=');
  if (equals == std::string::npos) {
    throw CommandError(CommandError::Kind::Failed,
                       "Invalid label format '" + args.label + "'. Expected key=value format.");
  }
  const std::string key = args.label.substr(0, equals);
  const std::string value = args.label.substr(equals + 1);
  if (key.empty()) throw CommandError(CommandError::Kind::Failed, "Label key cannot be empty");

  const NodeConfig config = co_await load_local_node(blocking);
  std::cout << "Adding label to node '" << args.node_id << "'..." << std::endl;
  nlohmann::ordered_json body;
  body["key"] = key;
  body["value"] = value;
  const core::HttpClient client = cluster_client(blocking, 30s);
  core::HttpRequest request;
  request.method = "POST";
  request.url = cluster_api_url(config, "/api/v1/cluster/nodes/" + path_segment(args.node_id) + "/labels");
  request.body = body.dump();
  ClusterReply reply;
  try {
    auto sending = exchange(client, std::move(request));
    reply = co_await std::move(sending);
  } catch (const std::exception&) {
    fail_with_context("Failed to send label request");
  }
  if (!reply.success())
    throw CommandError(CommandError::Kind::Failed, "Failed to add label: " + reply.status_and_body());
  std::cout << "Label '" << key << "=" << value << "' added to node '" << args.node_id << "'." << std::endl;
}

}  // namespace orvane::cli
