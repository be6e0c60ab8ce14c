#pragma once
// The node commands' side of a cluster API (served by no code of this system): the node
// configuration they start from, the requests' URLs and the replies. Remote texts reach the
// terminal only through core::printable.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "node_config.h"
#include "orvane/core/http_client.h"

namespace orvane::cli {

// Replies past this are refused: a cluster API has no reason to send more.
inline constexpr std::size_t kMaxClusterReplyBytes = std::size_t{8} << 20;

// The configuration in kNodeDataDir. Any failure to load it is replaced by CommandError "Node
// not initialized. Run 'orvane node init' or 'orvane node join' first." (its reason logged at
// DEBUG).
boost::asio::awaitable<NodeConfig> load_local_node(boost::asio::thread_pool::executor_type pool);

// "{advertise_addr}:{api_port}", and the URL of `path` there over plain HTTP.
std::string cluster_api_address(const NodeConfig& config);
std::string cluster_api_url(const NodeConfig& config, std::string_view path);

// The text as one path segment: every byte but letters, digits and "-._~" percent-encoded, and
// "." or ".." spelled out, so no text can reach another route.
std::string path_segment(std::string_view text);

// An empty id would name the node list itself ("DELETE /api/v1/cluster/nodes/"). Throws
// CommandError "Node ID cannot be empty".
void require_node_id(std::string_view node_id);

// Whether the URL is plain HTTP to a host other than this one (a loopback address or
// "localhost"), so what it carries can be read on the way. Without "://" it is taken as plain
// HTTP, as the HTTP client takes it.
bool sent_in_clear(const std::string& url);

// "a, b, c".
std::string comma_joined(const std::vector<std::string>& items);

// A client whose requests end after `timeout` in all. Throws CommandError "Failed to create HTTP
// client" over the client's error.
core::HttpClient cluster_client(boost::asio::thread_pool::executor_type pool, std::chrono::milliseconds timeout);

struct ClusterReply {
  long status = 0;
  std::string body;
  std::exception_ptr body_failure;  // why the body could not be read; the body is then empty

  bool success() const { return status >= 200 && status < 300; }
  // "404 Not Found - {body}", the body printable and cut to its first `shown_bytes`.
  std::string status_and_body(std::size_t shown_bytes = std::string::npos) const;
};

// Sends the request with a JSON body when it has one, its reply capped at
// kMaxClusterReplyBytes. Throws the client's CoreError only when no response came at all.
boost::asio::awaitable<ClusterReply> exchange(core::HttpClient client, core::HttpRequest request);

// A change to a node: `method` on `url` with `body` (none when empty), 30 s in all. Throws
// CommandError `send_failure` over the client's error when no reply came, and "{refusal}: {status
// and body}" when the reply is not a success.
boost::asio::awaitable<void> change_node(boost::asio::thread_pool::executor_type pool, std::string method,
                                         std::string url, std::string body, std::string send_failure,
                                         std::string refusal);

}  // namespace orvane::cli
