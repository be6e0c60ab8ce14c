#pragma once
// The sending side of the Raft calls over HTTP: one shared HTTP client per node (its time limit
// bounds each whole exchange, no redirect is followed, https peers are verified), a client per
// peer, and the one way every failure reaches the engine: as an unreachable peer. Thread-safe.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/core/http_client.h"
#include "orvane/scheduler/raft_wire.h"

namespace orvane::scheduler {

// The failure of one Raft exchange. what() is its display text ("Network request timed out",
// "Target node unreachable: ...", "Serialization error: ...", "Invalid response: ...",
// "HTTP error: ..."); an Http error carries the HTTP client's error nested as its cause.
class RaftNetworkError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Timeout, Unreachable, Serialization, InvalidResponse, Http };
  RaftNetworkError(Kind kind, std::string detail);
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

// `Timeout`, `InvalidResponse("HTTP 503 Service Unavailable: busy")`.
std::string debug_text(const RaftNetworkError& error);

// How the engine sees every failed call: the peer is unreachable. `error` is the
// RaftNetworkError; `message` its display text.
struct Unreachable {
  std::string message;
  std::exception_ptr error;
};
template <class T>
using RpcResult = std::variant<T, Unreachable>;

// The base URL of a peer's calls: the address unchanged when it starts with "http://" or
// "https://" (exactly so, in lower case), else "http://" and the address.
std::string normalize_node_url(std::string_view address);

// Reply bodies are capped: no Raft reply comes near this, and a peer must not make us buffer more.
inline constexpr std::size_t kMaxRaftReplyBytes = 4 * 1024 * 1024;
// A reply body quoted in an error text is cut to this many bytes.
inline constexpr std::size_t kMaxQuotedBodyBytes = 4 * 1024;

class RaftPeerClient {
 public:
  RaftPeerClient(std::string target, std::shared_ptr<const core::HttpClient> client)
      : target_(std::move(target)), client_(std::move(client)) {}
  const std::string& target() const noexcept { return target_; }

  // Each call is one POST of compact JSON; it never throws and keeps nothing afterwards, so it
  // may be dropped at any wait.
  boost::asio::awaitable<RpcResult<VoteResponse>> vote(VoteRequest request) const;
  boost::asio::awaitable<RpcResult<AppendEntriesResponse>> append_entries(AppendEntriesRequest request) const;
  // Sends the data from the buffer's position to its end, and the metadata beside it; the answer is
  // the member's vote.
  boost::asio::awaitable<RpcResult<Vote>> full_snapshot(Vote vote, Snapshot snapshot) const;

 private:
  std::string target_;
  std::shared_ptr<const core::HttpClient> client_;
};

class RaftHttpTransport {
 public:
  RaftHttpTransport(std::shared_ptr<const core::HttpClient> client, std::chrono::milliseconds limit)
      : client_(std::move(client)), limit_(limit) {}
  // Never waits or fails; the node id is not kept.
  RaftPeerClient new_client(NodeId target, const BasicNode& node) const;
  std::chrono::milliseconds limit() const noexcept { return limit_; }

 private:
  std::shared_ptr<const core::HttpClient> client_;
  std::chrono::milliseconds limit_;
};

// The one HTTP client of a node's Raft calls, each whole exchange bounded by `timeout`. Throws
// SchedulerError(Network) "Failed to build HTTP client" with the client's error nested.
RaftHttpTransport build_raft_http_client(boost::asio::thread_pool::executor_type pool, std::chrono::milliseconds timeout);

}  // namespace orvane::scheduler
