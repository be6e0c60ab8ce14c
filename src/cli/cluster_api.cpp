#include "cluster_api.h"

#include <cstdio>

#include "command_error.h"
#include "commands.h"
#include "failure_report.h"
#include "orvane/core/core_error.h"
#include "orvane/core/debug_text.h"
#include "orvane/observability/log.h"

namespace orvane::cli {

boost::asio::awaitable<NodeConfig> load_local_node(boost::asio::thread_pool::executor_type pool) {
  std::exception_ptr failure;
  try {
    auto load = load_node_config(std::filesystem::path(kNodeDataDir), pool);
    co_return co_await std::move(load);
  } catch (const CommandError&) {
    failure = std::current_exception();
  }
  observability::debug(kLogTarget, "No usable node configuration", {{"error", failure_report(failure)}});
  throw CommandError(CommandError::Kind::Failed,
                     "Node not initialized. Run 'orvane node init' or 'orvane node join' first.");
}

std::string cluster_api_address(const NodeConfig& config) {
  return config.advertise_addr + ":" + std::to_string(config.api_port);
}

std::string cluster_api_url(const NodeConfig& config, std::string_view path) {
  return "http://" + cluster_api_address(config) + std::string(path);
}

std::string path_segment(std::string_view text) {
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (const char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    }
  }
  return out;
}

std::string comma_joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

core::HttpClient cluster_client(boost::asio::thread_pool::executor_type pool, std::chrono::milliseconds timeout) {
  try {
    core::HttpClientOptions options;
    options.timeout = timeout;
    return core::HttpClient(pool, options);
  } catch (const std::exception&) {
    fail_with_context("Failed to create HTTP client");
  }
}

std::string ClusterReply::status_and_body() const {
  return std::to_string(status) + " " + std::string(core::reason_phrase(status)) + " - " + core::printable(body);
}

boost::asio::awaitable<ClusterReply> exchange(core::HttpClient client, core::HttpRequest request) {
  if (!request.body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  request.max_body_bytes = kMaxClusterReplyBytes;
  ClusterReply reply;
  try {
    core::HttpResponse response = co_await client.send(std::move(request));
    reply.status = response.status;
    reply.body = std::move(response.body);
  } catch (const core::CoreError& e) {
    if (!e.response_status()) throw;
    reply.status = *e.response_status();
    reply.body_failure = std::current_exception();
  }
  co_return reply;
}

}  // namespace orvane::cli
