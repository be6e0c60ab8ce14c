/*
 * Exercises the HTTP client that carries Raft RPCs to peers. Each test points a RaftPeerClient at
 * a ScriptedPeer on loopback, sets the raw HTTP reply it returns, and checks both the decoded
 * result and the request body the client wrote. A failed call comes back to the caller as an
 * Unreachable value holding a RaftNetworkError and its text; the fixture's failure helper unpacks
 * and checks that pairing. URL normalisation and the error's display and debug forms are tested
 * separately.
 */
#include "orvane/scheduler/raft_network.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "log_capture.h"
#include "orvane/core/async_runtime.h"
#include "orvane/core/core_error.h"
#include "orvane/scheduler/raft_json.h"
#include "test_http_server.h"

namespace orvane::scheduler {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = RaftNetworkError::Kind;

// Builds a raw HTTP/1.1 response whose Content-Length is the exact body size. Each extra header
// must end in CRLF, since they go before the blank line. For example, reply(200, "OK", "{}") gives
// the status line, Content-Length: 2, an empty line, and then {}.
std::string reply(int status, const std::string& reason, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + headers + "\r\n" + body;
}

// A committed vote of term 2 by node 1, used as the leader's vote in requests; it appears in
// expected bodies as term 2, node_id 1, committed true.
const Vote kLeader{{2, 1}, true};

// A peer on loopback that answers with whatever the test sets, and keeps the last request.
class ScriptedPeer {
 public:
  // reply_ and last_ are shared between the server's request callback and the test, so every
  // access takes mutex_, and last() returns a copy.
  ScriptedPeer()
      : server_([this](const testing::TestRequest& request) {
          std::lock_guard lock(mutex_);
          last_ = request;
          return reply_;
        }) {}
  void answer(std::string raw) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(raw);
  }
  testing::TestRequest last() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }

 private:
  std::mutex mutex_;
  std::string reply_;
  testing::TestRequest last_;
  // Declared last, so it is constructed after, and destroyed before, the mutex and strings its
  // callback uses.
  testing::TestHttpServer server_;
};

class RaftNetworkTest : public ::testing::Test {
 protected:
  // Each call builds a fresh client factory with the given time limit on the blocking executor,
  // then a client for node 2 at `target`, which may be a bare host:port or a URL.
  RaftPeerClient client(const std::string& target, std::chrono::milliseconds limit = 2s) {
    return build_raft_http_client(runtime_.blocking().get_executor(), limit).new_client(2, BasicNode{target});
  }
  // The default request is kLeader's vote with no previous log id, no entries and no commit; its
  // JSON form is checked in the first test.
  RpcResult<AppendEntriesResponse> append(const RaftPeerClient& c, AppendEntriesRequest request = {kLeader, {}, {}, {}}) {
    return runtime_.block_on(c.append_entries(std::move(request)));
  }
  // The failure as the engine gets it, checked to be the error of `kind` with that text.
  template <class T>
  static std::string failure(const RpcResult<T>& result, Kind kind) {
    // A success fails the test and returns an empty string, so the caller's matcher fails on the
    // text as well.
    const auto* failed = std::get_if<Unreachable>(&result);
    if (failed == nullptr) {
      ADD_FAILURE() << "the call succeeded";
      return "";
    }
    try {
      // Rethrows the stored exception to check its kind and that the Unreachable message equals
      // its what(). An exception of any other type escapes the helper.
      std::rethrow_exception(failed->error);
    } catch (const RaftNetworkError& e) {
      EXPECT_EQ(e.kind(), kind) << e.what();
      EXPECT_EQ(failed->message, e.what());
    }
    return failed->message;
  }

  core::AsyncRuntime runtime_{2};
  ScriptedPeer peer_;
};

// The decoder accepts each variant either as a bare string or as a single-key object with null,
// allows whitespace around the JSON, ignores Content-Type, and takes any 2xx status, here 299, as
// success.
TEST_F(RaftNetworkTest, DecodesEveryAppendEntriesAnswer) {
  const struct {
    std::string raw;
    AppendEntriesResponse expected;
  } cases[] = {
      {reply(200, "OK", "\"Success\"", "Content-Type: text/plain\r\n"), AppendEntriesResponse::success()},
      {reply(200, "OK", R"({"Success":null})"), AppendEntriesResponse::success()},
      {reply(200, "OK", " \"Conflict\"\n"), AppendEntriesResponse::conflict()},
      {reply(200, "OK", R"({"Conflict":null})"), AppendEntriesResponse::conflict()},
      {reply(200, "OK", R"({"PartialSuccess":{"leader_id":{"term":2,"node_id":1},"index":7}})"),
       AppendEntriesResponse::partial_success(LogId{{2, 1}, 7})},
      {reply(200, "OK", R"({"PartialSuccess":null})"), AppendEntriesResponse::partial_success(std::nullopt)},
      {reply(200, "OK", R"({"HigherVote":{"leader_id":{"term":9,"node_id":3},"committed":false}})"),
       AppendEntriesResponse::higher_vote(Vote{{9, 3}, false})},
      {reply(299, "Odd", "\"Success\""), AppendEntriesResponse::success()},
  };
  const RaftPeerClient c = client(peer_.address());
  for (const auto& each : cases) {
    SCOPED_TRACE(each.raw);
    peer_.answer(each.raw);
    const RpcResult<AppendEntriesResponse> result = append(c);
    ASSERT_TRUE(std::holds_alternative<AppendEntriesResponse>(result)) << std::get<Unreachable>(result).message;
    EXPECT_EQ(std::get<AppendEntriesResponse>(result), each.expected);
  }
  // The peer keeps only the latest request. Every call here sends the default request, so its
  // method, path, content-type header and body stand for all of them.
  const testing::TestRequest sent = peer_.last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/raft/append-entries");
  EXPECT_THAT(sent.head, HasSubstr("content-type: application/json"));
  EXPECT_EQ(sent.body,
            R"({"vote":{"leader_id":{"term":2,"node_id":1},"committed":true},"prev_log_id":null,"entries":[],)"
            R"("leader_commit":null})");
}

// Each bad reply comes back as an Unreachable value, never as a throw: an empty or malformed body,
// an object with two keys, an unknown variant, a non-2xx status, or an oversized body. Non-2xx
// messages use the standard reason phrase for the code rather than the one the peer sent, so
// "Busy" becomes Service Unavailable, and 599 has none.
TEST_F(RaftNetworkTest, ReportsEachFailureAsAnUnreachablePeer) {
  // Longer than kMaxQuotedBodyBytes, so the quoted 500 body is cut to that many bytes and followed
  // by "...".
  const std::string big(10 * 1024, 'x');
  const struct {
    std::string raw;
    Kind kind;
    std::string message;
  } cases[] = {
      {reply(200, "OK", ""), Kind::Serialization, "Serialization error: EOF while parsing a value at line 1 column 0"},
      {reply(200, "OK", "not json"), Kind::Serialization, "Serialization error: expected ident at line 1 column 2"},
      {reply(200, "OK", R"({"Success":null,"Conflict":null})"), Kind::Serialization,
       "Serialization error: invalid value: map, expected map with a single key"},
      {reply(200, "OK", R"("Failure")"), Kind::Serialization,
       "Serialization error: unknown variant `Failure`, expected one of `Success`, `PartialSuccess`, `Conflict`, "
       "`HigherVote`"},
      {reply(300, "Multiple Choices", "go away"), Kind::InvalidResponse, "Invalid response: HTTP 300 Multiple Choices: go away"},
      {reply(503, "Busy", "busy"), Kind::InvalidResponse, "Invalid response: HTTP 503 Service Unavailable: busy"},
      {reply(599, "Custom", ""), Kind::InvalidResponse, "Invalid response: HTTP 599 <unknown status code>: "},
      {reply(500, "Oops", big), Kind::InvalidResponse,
       "Invalid response: HTTP 500 Internal Server Error: " + big.substr(0, kMaxQuotedBodyBytes) + "..."},
      {reply(200, "OK", std::string(kMaxRaftReplyBytes + 1, ' ')), Kind::Serialization,
       "Serialization error: HTTP request failed: response body exceeds 4194304 bytes"},
  };
  const RaftPeerClient c = client(peer_.address());
  for (const auto& each : cases) {
    // Only the first 80 characters label each case, because the oversized-body message is long.
    SCOPED_TRACE(each.message.substr(0, 80));
    peer_.answer(each.raw);
    EXPECT_THAT(failure(append(c), each.kind), StartsWith(each.message));
  }
}

// With a 300 ms limit, three stalls end differently. No reply at all is a Timeout. A 200 whose
// body stops short of its Content-Length is a Serialization error about the request timing out. A
// truncated 503 still reports its status but quotes an empty body, even though "bu" was sent.
TEST_F(RaftNetworkTest, APeerThatStallsEndsAtTheClientsLimit) {
  const RaftPeerClient c = client(peer_.address(), 300ms);
  peer_.answer("");
  EXPECT_EQ(failure(append(c), Kind::Timeout), "Network request timed out");
  peer_.answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n\"Succ");
  EXPECT_THAT(failure(append(c), Kind::Serialization), StartsWith("Serialization error: HTTP request timed out"));
  peer_.answer("HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\nbu");
  EXPECT_EQ(failure(append(c), Kind::InvalidResponse), "Invalid response: HTTP 503 Service Unavailable: ");
}

TEST_F(RaftNetworkTest, TellsAnUnreachablePeerFromABadAddress) {
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back.
  // Closing the socket without ever listening leaves a port where nothing accepts connections.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);  // nothing listens there now
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  EXPECT_THAT(failure(append(client(target)), Kind::Unreachable),
              StartsWith("Target node unreachable: Failed to connect to http://" + target +
                         "/raft/append-entries: HTTP connection failed: "));

  // An address with a space in its host fails as an Http error rather than Unreachable, and it
  // carries a nested CoreError as its cause.
  const RpcResult<AppendEntriesResponse> bad = append(client("bad host:1"));
  EXPECT_THAT(failure(bad, Kind::Http), StartsWith("HTTP error: HTTP request failed: "));
  try {
    std::rethrow_exception(std::get<Unreachable>(bad).error);
  } catch (const RaftNetworkError& e) {
    EXPECT_THROW(std::rethrow_if_nested(e), core::CoreError);
  }
  // https is used as given: the client opens TLS, which a plain-HTTP peer never reads as a request.
  EXPECT_TRUE(std::holds_alternative<Unreachable>(append(client("https://" + peer_.address(), 300ms))));
  // The fixture's peer is fresh for this test and never parsed a request, so its default request
  // still has an empty method.
  EXPECT_TRUE(peer_.last().method.empty());
}

// Entries go out in the order given: Blank as a bare string, and the other payloads as single-key
// objects. The membership config set is written sorted as [1,2,3], and node keys are strings in
// numeric order 1, 9, 10 rather than the text order 1, 10, 9.
TEST_F(RaftNetworkTest, WritesEntriesOfEveryKindInLogOrder) {
  peer_.answer(reply(200, "OK", "\"Success\""));
  const Membership membership{{{3, 1, 2}}, {{10, {"c"}}, {9, {"b"}}, {1, {"a"}}}};
  const AppendEntriesRequest request{kLeader, LogId{{1, 1}, 4},
                                     {Entry{LogId{{2, 1}, 5}, BlankPayload{}},
                                      Entry{LogId{{2, 1}, 6}, RecordScaleEvent{"web", 1, 2, "cpu", 7}},
                                      Entry{LogId{{2, 1}, 7}, membership}},
                                     LogId{{1, 1}, 4}};
  // The reply is ignored; only the body the peer received is compared.
  append(client(peer_.address()), request);
  EXPECT_EQ(peer_.last().body,
            R"({"vote":{"leader_id":{"term":2,"node_id":1},"committed":true},)"
            R"("prev_log_id":{"leader_id":{"term":1,"node_id":1},"index":4},"entries":[)"
            R"({"log_id":{"leader_id":{"term":2,"node_id":1},"index":5},"payload":"Blank"},)"
            R"({"log_id":{"leader_id":{"term":2,"node_id":1},"index":6},"payload":{"Normal":{"RecordScaleEvent":)"
            R"({"service_name":"web","from_replicas":1,"to_replicas":2,"reason":"cpu","timestamp":7}}}},)"
            R"({"log_id":{"leader_id":{"term":2,"node_id":1},"index":7},"payload":{"Membership":)"
            R"({"configs":[[1,2,3]],"nodes":{"1":{"addr":"a"},"9":{"addr":"b"},"10":{"addr":"c"}}}}}],)"
            R"("leader_commit":{"leader_id":{"term":1,"node_id":1},"index":4}})");
}

// Vote replies decode to VoteResponse, and a reply without vote fails with the parser's position.
// A full snapshot sends its data as a JSON array of numbers, and its reply is reduced to the vote,
// with unknown fields such as other ignored.
TEST_F(RaftNetworkTest, VotesAndSendsWholeSnapshotsWithTheirMetadata) {
  registry::fixtures::clear_log();
  const RaftPeerClient c = client(peer_.address());
  peer_.answer(reply(200, "OK", R"({"vote":{"leader_id":{"term":3,"node_id":2},"committed":false},"vote_granted":true,"last_log_id":null})"));
  const RpcResult<VoteResponse> vote = runtime_.block_on(c.vote(VoteRequest{Vote{{3, 2}, false}, std::nullopt}));
  ASSERT_TRUE(std::holds_alternative<VoteResponse>(vote));
  EXPECT_EQ(std::get<VoteResponse>(vote), (VoteResponse{Vote{{3, 2}, false}, true, std::nullopt}));
  EXPECT_EQ(peer_.last().path, "/raft/vote");
  EXPECT_EQ(peer_.last().body, R"({"vote":{"leader_id":{"term":3,"node_id":2},"committed":false},"last_log_id":null})");
  peer_.answer(reply(200, "OK", "{}"));
  EXPECT_EQ(failure(runtime_.block_on(c.vote(VoteRequest{})), Kind::Serialization),
            "Serialization error: missing field `vote` at line 1 column 2");

  // The buffer holds 'a', 'b' and 255 with a second field of 1, and the body below carries
  // [98,255], so only the bytes from position 1 onward are sent.
  Snapshot snapshot{SnapshotMeta{LogId{{2, 1}, 9}, {LogId{{1, 1}, 1}, Membership{{{1}}, {{1, {"a"}}}}}, "T2-N1-9"},
                    SnapshotBuffer{{'a', 'b', 255}, 1}};
  peer_.answer(reply(200, "OK", R"({"other":[1],"vote":{"leader_id":{"term":2,"node_id":1},"committed":true}})"));
  const RpcResult<Vote> sent = runtime_.block_on(c.full_snapshot(kLeader, snapshot));
  ASSERT_TRUE(std::holds_alternative<Vote>(sent));
  EXPECT_EQ(std::get<Vote>(sent), kLeader);
  EXPECT_EQ(peer_.last().path, "/raft/full-snapshot");
  EXPECT_EQ(peer_.last().body,
            R"({"vote":{"leader_id":{"term":2,"node_id":1},"committed":true},"snapshot_data":[98,255],)"
            R"("meta":{"last_log_id":{"leader_id":{"term":2,"node_id":1},"index":9},"last_membership":)"
            R"({"log_id":{"leader_id":{"term":1,"node_id":1},"index":1},"membership":{"configs":[[1]],)"
            R"("nodes":{"1":{"addr":"a"}}}},"snapshot_id":"T2-N1-9"}})");
  // Empty data still sends an empty array rather than leaving the field out.
  snapshot.data = {};
  runtime_.block_on(c.full_snapshot(kLeader, snapshot));
  EXPECT_THAT(peer_.last().body, HasSubstr(R"("snapshot_data":[],)"));
  peer_.answer(reply(200, "OK", R"({"other":1})"));
  // The column in the message is the end of the object, 11 here against 2 for the empty object
  // above.
  EXPECT_EQ(failure(runtime_.block_on(c.full_snapshot(kLeader, snapshot)), Kind::Serialization),
            "Serialization error: missing field `vote` at line 1 column 11");

  // The log was cleared at the start, and several calls of each kind were made, so each message
  // must appear at least once with the peer address as its target.
  for (const char* message : {"Sending vote RPC", "Sending full_snapshot RPC"}) {
    const auto events = registry::fixtures::logged(message);
    ASSERT_FALSE(events.empty()) << message;
    EXPECT_EQ(events.front()["fields"]["target"], peer_.address()) << events.front().dump();
  }
}

TEST(NormalizeNodeUrl, AddsHttpUnlessTheAddressHasAScheme) {
  const struct {
    std::string address;
    std::string url;
  } cases[] = {
      {"10.0.0.1:9000", "http://10.0.0.1:9000"}, {"https://h:1", "https://h:1"}, {"http://h:1/", "http://h:1/"},
      {"HTTP://h:1", "http://HTTP://h:1"},       {"http://", "http://"},          {"", "http://"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_node_url(c.address), c.url) << c.address;
}

// what() gives the display form, and Timeout shows fixed text. debug_text gives the kind name,
// with a non-empty message quoted and its quote escaped.
TEST(RaftNetworkError, ShowsItsDisplayAndDebugForms) {
  EXPECT_STREQ(RaftNetworkError(Kind::Timeout, "").what(), "Network request timed out");
  EXPECT_EQ(debug_text(RaftNetworkError(Kind::Timeout, "")), "Timeout");
  EXPECT_EQ(debug_text(RaftNetworkError(Kind::Unreachable, "a\"b")), R"(Unreachable("a\"b"))");
  EXPECT_STREQ(RaftNetworkError(Kind::InvalidResponse, "x").what(), "Invalid response: x");
}

}  // namespace
}  // namespace orvane::scheduler
