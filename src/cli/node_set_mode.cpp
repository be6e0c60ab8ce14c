#include <nlohmann/json.hpp>

#include <iostream>

#include "cluster_api.h"
#include "command_error.h"
#include "commands.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Before anything is loaded: full alone, or replicate and dedicated with their services.
void check_mode(const NodeSetMode& args) {
  if (args.mode == "full") return;
  if (args.mode == "replicate" || args.mode == "dedicated") {
    if (args.services) return;
    throw CommandError(CommandError::Kind::Failed, "Mode '" + args.mode + "' requires --services to be specified");
  }
  throw CommandError(CommandError::Kind::Failed,
                     "Invalid mode '" + args.mode + "'. Valid modes are: full, replicate, dedicated");
}

}  // namespace

asio::awaitable<void> cmd_node_set_mode(NodeSetMode args, asio::thread_pool::executor_type blocking) {
  check_mode(args);
  const NodeConfig config = co_await load_local_node(blocking);
  std::cout << "Setting mode for node '" << args.node_id << "'..." << std::endl;

  nlohmann::ordered_json body;
  body["mode"] = args.mode;
  body["services"] = args.services ? nlohmann::ordered_json(*args.services) : nlohmann::ordered_json(nullptr);
  const core::HttpClient client = cluster_client(blocking, 30s);
  core::HttpRequest request;
  request.method = "PUT";
  request.url = cluster_api_url(config, "/api/v1/cluster/nodes/" + path_segment(args.node_id) + "/mode");
  request.body = body.dump();
  ClusterReply reply;
  try {
    auto sending = exchange(client, std::move(request));
    reply = co_await std::move(sending);
  } catch (const std::exception&) {
    fail_with_context("Failed to send set-mode request");
  }
  if (!reply.success()) {
    throw CommandError(CommandError::Kind::Failed, "Failed to set node mode: " + reply.status_and_body());
  }
  std::cout << "Node '" << args.node_id << "' mode set to '" << args.mode << "'.\n";
  if (args.services) std::cout << "Services: " << comma_joined(*args.services) << "\n";
  std::cout << std::flush;
}

}  // namespace orvane::cli
