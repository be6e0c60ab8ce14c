/*
 * Serves the node commands' requests to the cluster API. It loads the local node configuration,
 * builds URLs and percent-encoded path segments, and judges whether a URL travels in clear. It
 * sends one change through cluster_client and exchange, turning each failure into CommandError.
 * exchange turns a response whose body could not be read into a ClusterReply that still carries
 * the status.
 */
#include "cluster_api.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>

#include <cstdio>

#include "command_error.h"
#include "commands.h"
#include "failure_report.h"
#include "orvane/core/core_error.h"
#include "orvane/core/debug_text.h"
#include "orvane/observability/log.h"

namespace orvane::cli {

boost::asio::awaitable<NodeConfig> load_local_node(boost::asio::thread_pool::executor_type pool) {
  // Only a CommandError from loading is replaced; any other exception passes through unchanged.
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
  // Dot segments are encoded whole, because '.' is unreserved and would otherwise pass through;
  // "..." or "a.b" stay as they are.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (const char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      char escaped[4];
      // Every other byte becomes "%" and two uppercase hex digits, a space giving "%20". The
      // buffer fits those three characters and the terminator.
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    }
  }
  return out;
}

void require_node_id(std::string_view node_id) {
  if (node_id.empty()) throw CommandError(CommandError::Kind::Failed, "Node ID cannot be empty");
}

bool sent_in_clear(const std::string& url) {
  if (url.find("://") == std::string::npos) return sent_in_clear("http://" + url);
  const auto parsed = boost::urls::parse_uri(url);
  // An unparsable URL, or any scheme but http, counts as not in clear.
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::http) return false;
  // An IPv6 host is taken from its parsed address, so make_address sees it without brackets.
  const std::string host = parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_ipv6_address().to_string()
                                                                               : std::string(parsed->encoded_host());
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
  return !error ? !address.is_loopback() : host != "localhost";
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

std::string ClusterReply::status_and_body(std::size_t shown_bytes) const {
  return std::to_string(status) + " " + std::string(core::reason_phrase(status)) + " - " +
         core::printable(std::string_view(body).substr(0, shown_bytes));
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
    // A CoreError with a response status means a response came but its body failed; it becomes a
    // reply with an empty body, and any other error propagates.
    if (!e.response_status()) throw;
    reply.status = *e.response_status();
    reply.body_failure = std::current_exception();
  }
  co_return reply;
}

boost::asio::awaitable<void> change_node(boost::asio::thread_pool::executor_type pool, std::string method,
                                         std::string url, std::string body, std::string send_failure,
                                         std::string refusal) {
  // Made before the try, so a client that cannot be created fails with its own context rather than
  // with send_failure.
  const core::HttpClient client = cluster_client(pool, std::chrono::seconds(30));
  core::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  ClusterReply reply;
  try {
    auto sending = exchange(client, std::move(request));
    reply = co_await std::move(sending);
  } catch (const std::exception&) {
    fail_with_context(send_failure);
  }
  // A reply whose body failed still has its status: a 2xx one counts as done, and any other is
  // reported with an empty body.
  if (!reply.success()) throw CommandError(CommandError::Kind::Failed, refusal + ": " + reply.status_and_body());
}

}  // namespace orvane::cli
