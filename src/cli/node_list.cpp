/*
 * Lists the cluster's nodes from the cluster API, falling back to the local node alone. A failed
 * request or a non-success status shows the local node as "local" along with a warning. A body
 * that cannot be read or parsed shows it as "unknown" without one. The list is printed as JSON
 * when the output option is "json", and as a table otherwise.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

#include "cluster_api.h"
#include "commands.h"
#include "orvane/core/debug_text.h"
#include "orvane/observability/log.h"
#include "orvane/scheduler/node_records.h"

namespace orvane::cli {
namespace {

namespace asio = boost::asio;
using Entry = scheduler::NodeStatus;
using namespace std::chrono_literals;

// The services list is left empty, so the local row shows "-" in the table and [] in the JSON.
Entry local_entry(const NodeConfig& config, std::string status) {
  return Entry{
      config.node_id,  cluster_api_address(config), std::move(status), config.is_leader ? "leader" : "worker", {},
      config.is_leader};
}

// The services joined by ", ", cut to its first 17 bytes and "..." past 20 bytes, never inside
// a character.
std::string services_column(const std::vector<std::string>& services) {
  if (services.empty()) return "-";
  const std::string text = core::printable(comma_joined(services));
  // Lengths are counted in bytes after escaping, so the escapes themselves count toward the 20.
  if (text.size() <= 20) return text;
  std::size_t cut = 17;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

void print_table(const std::vector<Entry>& nodes) {
  // The widths pad short values but never truncate; a long address pushes the later columns right.
  std::cout << fmt::format("{:<36} {:<20} {:<10} {:<10} {:<6} {}\n", "NODE ID", "ADDRESS", "STATUS", "MODE", "LEADER",
                           "SERVICES")
            << std::string(100, '-') << "\n";
  for (const Entry& node : nodes) {
    std::cout << fmt::format("{:<36} {:<20} {:<10} {:<10} {:<6} {}\n", core::printable(node.id),
                             core::printable(node.address), core::printable(node.status), core::printable(node.mode),
                             node.is_leader ? "*" : "", services_column(node.services));
  }
}

void print_json(const std::vector<Entry>& nodes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& node : nodes) {
    nlohmann::ordered_json entry;
    entry["id"] = node.id;
    entry["address"] = node.address;
    entry["status"] = node.status;
    entry["mode"] = node.mode;
    entry["services"] = node.services;
    entry["is_leader"] = node.is_leader;
    list.push_back(std::move(entry));
  }
  std::cout << list.dump(2) << "\n";
}

}  // namespace

asio::awaitable<void> cmd_node_list(NodeList args, asio::thread_pool::executor_type blocking) {
  const NodeConfig config = co_await load_local_node(blocking);
  const core::HttpClient client = cluster_client(blocking, 10s);
  core::HttpRequest request;
  request.url = cluster_api_url(config, "/api/v1/cluster/nodes");
  std::optional<ClusterReply> reply;
  std::string trouble;
  try {
    auto sending = exchange(client, std::move(request));
    reply = co_await std::move(sending);
    // A non-success status still leaves the reply engaged; only the trouble text marks it.
    if (!reply->success()) trouble = "HTTP " + std::to_string(reply->status);
  } catch (const std::exception& e) {
    trouble = e.what();
  }
  std::vector<Entry> nodes;
  if (!trouble.empty()) {
    observability::warn(kLogTarget, "Could not connect to cluster API. Showing local node only.", {{"error", trouble}});
    nodes.push_back(local_entry(config, "local"));
  } else {
    try {
      // The reply is always engaged here, since an empty trouble text means the try block
      // finished.
      if (reply->body_failure) std::rethrow_exception(reply->body_failure);
      nodes = Entry::deserialize_list(reply->body);
    } catch (const std::exception&) {
      nodes.assign(1, local_entry(config, "unknown"));
    }
  }
  // Any value other than "json" falls through to the table.
  if (args.output == "json") {
    print_json(nodes);
  } else {
    print_table(nodes);
  }
}

}  // namespace orvane::cli
