/*
 * Sends Raft vote, append-entries and full-snapshot RPCs to peers as JSON POSTs over a shared
 * HttpClient and turns each outcome into an RpcResult. Each RPC flows from send_* to call to
 * exchange. exchange performs the POST and turns transport failures and non-2xx statuses into an
 * Unreachable that carries a RaftNetworkError. call parses a 2xx body with the given reader.
 * RaftPeerClient binds a peer address to the client, and RaftHttpTransport hands one out per peer,
 * all sharing the client that build_raft_http_client creates.
 */
#include "orvane/scheduler/raft_network.h"

#include "orvane/core/core_error.h"
#include "orvane/core/debug_text.h"
#include "orvane/observability/log.h"
#include "orvane/scheduler/scheduler_error.h"
#include "orvane/spec/read_error.h"

namespace orvane::scheduler {
namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;
constexpr std::string_view kTarget = "scheduler::raft";

// The prefix placed before the detail in what(). Timeout's prefix has no separator because its
// detail is always empty here.
const char* display_prefix(RaftNetworkError::Kind kind) {
  using Kind = RaftNetworkError::Kind;
  switch (kind) {
    case Kind::Timeout: return "Network request timed out";
    case Kind::Unreachable: return "Target node unreachable: ";
    case Kind::Serialization: return "Serialization error: ";
    case Kind::InvalidResponse: return "Invalid response: ";
    case Kind::Http: return "HTTP error: ";
  }
  return "";
}

// These bare kind names are used by debug_text.
const char* kind_name(RaftNetworkError::Kind kind) {
  using Kind = RaftNetworkError::Kind;
  switch (kind) {
    case Kind::Timeout: return "Timeout";
    case Kind::Unreachable: return "Unreachable";
    case Kind::Serialization: return "Serialization";
    case Kind::InvalidResponse: return "InvalidResponse";
    case Kind::Http: return "Http";
  }
  return "";
}

// Builds the error once and returns it two ways: as its message text and as an exception_ptr to
// the error itself.
Unreachable unreachable(RaftNetworkError::Kind kind, std::string detail) {
  RaftNetworkError error(kind, std::move(detail));
  return Unreachable{error.what(), std::make_exception_ptr(error)};
}

// Inside a catch block: the error with the exception being handled as its cause.
Unreachable unreachable_with_cause(std::string detail) {
  // Throwing and catching at once is how the nested exception gets built: the caught exception
  // holds the Http error with the handled exception nested inside it.
  try {
    std::throw_with_nested(RaftNetworkError(RaftNetworkError::Kind::Http, std::move(detail)));
  } catch (const RaftNetworkError& e) {
    return Unreachable{e.what(), std::current_exception()};
  }
}

// Cut on a character boundary, so the quoted text stays UTF-8.
std::string quoted_body(const std::string& body) {
  // The cut point is body[end], the first byte dropped. While that byte is a UTF-8 continuation
  // byte (10xxxxxx), end steps back so the whole split character is dropped. For example, if a
  // two-byte character starts at end-1, end moves to end-1.
  if (body.size() <= kMaxQuotedBodyBytes) return body;
  std::size_t end = kMaxQuotedBodyBytes;
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return body.substr(0, end) + "...";
}

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(core::reason_phrase(status));
}

// Redirects fall outside 2xx and are reported as InvalidResponse, since the client is built with
// follow_redirects off.
bool is_success(long status) { return status >= 200 && status <= 299; }

// One POST; the body of a 2xx reply, or the failure classified as the engine is told it.
asio::awaitable<std::variant<std::string, Unreachable>> exchange(std::shared_ptr<const core::HttpClient> client,
                                                                 std::string url, std::string body) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"content-type", "application/json"}};
  request.body = std::move(body);
  // Caps how much reply body the client will read.
  request.max_body_bytes = kMaxRaftReplyBytes;
  core::HttpResponse response;
  try {
    response = co_await client->send(std::move(request));
  } catch (const core::CoreError& e) {
    // A status on the error means the reply head was read. A 2xx whose body failed becomes
    // Serialization, and any other status becomes InvalidResponse without a quoted body.
    if (const std::optional<long> status = e.response_status()) {
      // The head arrived and the body did not: an unreadable body.
      if (is_success(*status)) co_return unreachable(RaftNetworkError::Kind::Serialization, e.what());
      co_return unreachable(RaftNetworkError::Kind::InvalidResponse, "HTTP " + status_text(*status) + ": ");
    }
    // A timeout carries an empty detail, so its message is only the prefix.
    if (e.kind() == core::CoreError::Kind::HttpTimeout) co_return unreachable(RaftNetworkError::Kind::Timeout, "");
    if (e.kind() == core::CoreError::Kind::HttpConnect) {
      co_return unreachable(RaftNetworkError::Kind::Unreachable, "Failed to connect to " + url + ": " + e.what());
    }
    // Any other CoreError, or any other exception below, becomes an Http error with the original
    // exception nested as its cause.
    co_return unreachable_with_cause(e.what());
  } catch (const std::exception& e) {
    co_return unreachable_with_cause(e.what());
  }
  // A complete non-2xx reply quotes its body, trimmed by quoted_body. An example is "HTTP 503
  // <reason phrase>: <body>".
  if (!is_success(response.status)) {
    co_return unreachable(RaftNetworkError::Kind::InvalidResponse,
                          "HTTP " + status_text(response.status) + ": " + quoted_body(response.body));
  }
  co_return std::move(response.body);
}

template <class T, class Read>
asio::awaitable<RpcResult<T>> call(std::shared_ptr<const core::HttpClient> client, std::string url, std::string body,
                                   Read read) {
  std::variant<std::string, Unreachable> reply = co_await exchange(std::move(client), std::move(url), std::move(body));
  // Transport failures pass through unchanged.
  if (auto* failure = std::get_if<Unreachable>(&reply)) co_return std::move(*failure);
  try {
    // Only a spec::ReadError from the reader is mapped to Serialization; any other exception
    // leaves the coroutine.
    co_return read(std::get<std::string>(reply));
  } catch (const spec::ReadError& e) {
    co_return unreachable(RaftNetworkError::Kind::Serialization, e.what());
  }
}

asio::awaitable<RpcResult<VoteResponse>> send_vote(std::string target, std::shared_ptr<const core::HttpClient> client,
                                                  VoteRequest request) {
  obs::debug(kTarget, "Sending vote RPC", {{"target", target}});
  co_return co_await call<VoteResponse>(std::move(client), normalize_node_url(target) + "/raft/vote",
                                        vote_body(request), read_vote_reply);
}

asio::awaitable<RpcResult<AppendEntriesResponse>> send_append_entries(std::string target,
                                                                     std::shared_ptr<const core::HttpClient> client,
                                                                     AppendEntriesRequest request) {
  obs::debug(kTarget, "Sending append_entries RPC", {{"target", target}});
  co_return co_await call<AppendEntriesResponse>(std::move(client), normalize_node_url(target) + "/raft/append-entries",
                                                 append_entries_body(request), read_append_entries_reply);
}

asio::awaitable<RpcResult<Vote>> send_full_snapshot(std::string target, std::shared_ptr<const core::HttpClient> client,
                                                   Vote vote, Snapshot snapshot) {
  obs::debug(kTarget, "Sending full_snapshot RPC", {{"target", target}});
  const std::vector<std::uint8_t>& bytes = snapshot.data.bytes;
  // Bytes before position are skipped. A position past the end is clamped, so the span is empty
  // rather than out of range.
  const std::size_t from = std::min(snapshot.data.position, bytes.size());
  std::string body = full_snapshot_body(vote, snapshot.meta, std::span(bytes).subspan(from));
  co_return co_await call<Vote>(std::move(client), normalize_node_url(target) + "/raft/full-snapshot", std::move(body),
                                read_full_snapshot_reply);
}

}  // namespace

// what() is the prefix plus the detail, while detail() keeps the detail alone for debug_text.
RaftNetworkError::RaftNetworkError(Kind kind, std::string detail)
    : std::runtime_error(display_prefix(kind) + detail), kind_(kind), detail_(std::move(detail)) {}

// Gives Kind("detail") with the detail quoted by core::quoted, for example Unreachable("Failed to
// connect to ..."), or a bare Timeout.
std::string debug_text(const RaftNetworkError& error) {
  if (error.kind() == RaftNetworkError::Kind::Timeout) return "Timeout";
  return std::string(kind_name(error.kind())) + "(" + core::quoted(error.detail()) + ")";
}

std::string normalize_node_url(std::string_view address) {
  if (address.starts_with("http://") || address.starts_with("https://")) return std::string(address);
  return "http://" + std::string(address);
}

// target_ and client_ are copied into the coroutine's parameters, so the RPC does not need this
// RaftPeerClient to outlive it.
asio::awaitable<RpcResult<VoteResponse>> RaftPeerClient::vote(VoteRequest request) const {
  return send_vote(target_, client_, std::move(request));
}

asio::awaitable<RpcResult<AppendEntriesResponse>> RaftPeerClient::append_entries(AppendEntriesRequest request) const {
  return send_append_entries(target_, client_, std::move(request));
}

asio::awaitable<RpcResult<Vote>> RaftPeerClient::full_snapshot(Vote vote, Snapshot snapshot) const {
  return send_full_snapshot(target_, client_, vote, std::move(snapshot));
}

// The node id is ignored: the peer is addressed by node.addr alone, and every client shares one
// HttpClient.
RaftPeerClient RaftHttpTransport::new_client(NodeId, const BasicNode& node) const { return {node.addr, client_}; }

// Any exception while building the client is rethrown as a Network SchedulerError with the
// original exception nested.
RaftHttpTransport build_raft_http_client(asio::thread_pool::executor_type pool, std::chrono::milliseconds timeout) {
  try {
    core::HttpClientOptions options;
    options.timeout = timeout;
    options.follow_redirects = false;
    return RaftHttpTransport(std::make_shared<const core::HttpClient>(pool, options), timeout);
  } catch (const std::exception&) {
    std::throw_with_nested(SchedulerError(SchedulerError::Kind::Network, "Failed to build HTTP client"));
  }
}

}  // namespace orvane::scheduler
