#pragma once
// The consensus engine itself: a deterministic state machine with no I/O of its own. It is stepped
// with ticks (the time in milliseconds), the calls it receives and the results of the calls it made,
// and after every step take_output() says, in order, what to write to the store, which entries to
// apply, and which calls to make or answer. The caller carries that out before the next step:
// storage first, then the messages (so nothing is answered before it is stored), then the purge.
// Not thread-safe: one task steps it.
//
// A member that starts without a store of its own (rejoining) votes for nobody until it has learned
// the membership from a leader, asked the other voters for their votes and last log ids, taken a
// vote above every vote they report, and committed past every log they hold: only then can it no
// longer undo a vote it gave or an entry it held before it lost its store.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "orvane/scheduler/raft_entry.h"
#include "orvane/scheduler/raft_ids.h"
#include "orvane/scheduler/raft_wire.h"

namespace orvane::scheduler {

struct RaftCoreConfig {
  std::uint64_t heartbeat_interval_ms = 150;
  std::uint64_t election_timeout_min_ms = 300;
  std::uint64_t election_timeout_max_ms = 600;
  // The engine's own limit on an append-entries or snapshot call; a late answer is ignored.
  std::uint64_t append_deadline_ms = 300;
  std::uint64_t snapshot_deadline_ms = 10'000;
  std::uint64_t max_entries_per_append = 256;
  // The log is purged once this many applied entries are held, down to the newest `keep`.
  std::uint64_t purge_threshold = 5000;
  std::uint64_t purge_keep = 1000;

  // The reason the configuration is unusable, or none.
  std::optional<std::string> check() const;
};

enum class RaftRole : std::uint8_t { Follower, Candidate, Leader };

// What a member's store holds when its engine starts.
struct RaftInitialState {
  std::optional<Vote> vote;
  std::optional<LogId> last_purged_log_id;
  std::vector<LogId> log_ids;  // of every entry after the purged one, ascending and unbroken
  std::optional<LogId> last_applied;
  StoredMembership applied_membership;
  std::vector<StoredMembership> log_memberships;  // membership entries of the log, ascending
};

// ---- Output ----
struct SaveVote {
  Vote vote;
};
struct AppendToLog {
  std::vector<Entry> entries;
};
struct DeleteFrom {
  LogId log_id;
};
struct PurgeUpto {
  LogId log_id;
};
struct InstallSnapshot {
  SnapshotMeta meta;
  SnapshotBuffer data;
};
// Apply the committed entries [from, to.index] (read from the log).
struct ApplyCommitted {
  std::uint64_t from = 0;
  LogId to;
};
using StorageOp = std::variant<SaveVote, AppendToLog, DeleteFrom, PurgeUpto, InstallSnapshot, ApplyCommitted>;

struct SendVote {
  NodeId to = 0;
  std::uint64_t call = 0;
  VoteRequest request;
};
// Entries [from, end) come from the log; the one at end - 1 has the id `last` (when end > from).
struct SendAppend {
  NodeId to = 0;
  std::uint64_t call = 0;
  Vote vote;
  std::optional<LogId> prev_log_id;
  std::uint64_t from = 0;
  std::uint64_t end = 0;
  std::optional<LogId> last;
  std::optional<LogId> leader_commit;
};
// A snapshot of the state as it is when the call is made; its result names its last log id.
struct SendSnapshot {
  NodeId to = 0;
  std::uint64_t call = 0;
  Vote vote;
};
struct ReplyVote {
  std::uint64_t token = 0;
  VoteResponse response;
};
struct ReplyAppend {
  std::uint64_t token = 0;
  AppendEntriesResponse response;
};
struct ReplySnapshot {
  std::uint64_t token = 0;
  Vote vote;
};
using RaftMessage = std::variant<SendVote, SendAppend, SendSnapshot, ReplyVote, ReplyAppend, ReplySnapshot>;

struct RaftOutput {
  std::vector<StorageOp> storage;
  std::vector<RaftMessage> messages;
  // Applied entries the log no longer needs: purged after the messages are made, since calls
  // of this output may still read them.
  std::optional<LogId> purge;
  bool empty() const { return storage.empty() && messages.empty() && !purge; }
};

// A call made by this member that ended without an answer: the peer counts as unreachable.
struct CallFailed {};

class RaftCore {
 public:
  // `rejoining`: the member has no store of its own from before (see the header comment);
  // initialize() ends it for a new cluster.
  RaftCore(NodeId id, RaftCoreConfig config, const RaftInitialState& initial, std::uint64_t seed, bool rejoining,
           std::uint64_t now_ms);

  // Only on a member with no vote, no log and nothing applied; the membership must name this
  // member as a voter. Returns the refusal, or none.
  std::optional<std::string> initialize(const Membership& membership);
  // Appends the request when this member leads: the id of its entry, or none.
  std::optional<LogId> propose(RaftRequest request);

  void tick(std::uint64_t now_ms);

  void receive_vote(std::uint64_t token, const VoteRequest& request);
  void receive_append(std::uint64_t token, const AppendEntriesRequest& request);
  void receive_snapshot(std::uint64_t token, FullSnapshotRequest request);

  void vote_result(NodeId from, std::uint64_t call, const std::variant<VoteResponse, CallFailed>& result);
  void append_result(NodeId from, std::uint64_t call, const std::variant<AppendEntriesResponse, CallFailed>& result);
  // `sent`: the last log id of the snapshot that was sent.
  void snapshot_result(NodeId from, std::uint64_t call, std::optional<LogId> sent,
                       const std::variant<Vote, CallFailed>& result);

  RaftOutput take_output();

  NodeId id() const { return id_; }
  RaftRole role() const { return role_; }
  const Vote& vote() const { return vote_; }
  // The leader of this member's term, once heard from: none on a candidate.
  std::optional<NodeId> leader() const { return leader_; }
  std::optional<LogId> committed() const { return committed_; }
  std::optional<LogId> applied() const { return applied_; }
  std::optional<LogId> last_log_id() const;
  std::optional<LogId> last_purged() const { return purged_; }
  const StoredMembership& membership() const;
  bool rejoining() const { return rejoin_ != Rejoin::Done; }
  // The earliest time at which tick() has something to do.
  std::uint64_t next_deadline() const;

 private:
  enum class Rejoin : std::uint8_t { Done, Learning, Probing, CatchingUp };
  struct Peer {
    std::optional<LogId> matched;
    std::uint64_t next_index = 1;
    std::optional<std::uint64_t> inflight;
    std::uint64_t inflight_since = 0;
    bool inflight_snapshot = false;
    std::optional<LogId> inflight_prev;
    std::optional<LogId> inflight_last;
    std::uint64_t backoff = 1;
    std::uint64_t last_ack = 0;
  };
  struct ProbeReply {
    Vote vote;
    std::optional<LogId> last_log_id;
  };

  std::uint64_t first_index() const { return index_of(purged_) + 1; }
  std::uint64_t last_index() const { return index_of(purged_) + log_.size(); }
  std::optional<LogId> id_at(std::uint64_t index) const;

  void save_vote(const Vote& vote);
  void append_local(std::vector<Entry> entries);
  void truncate_from(std::uint64_t index);
  void reset_election_timer();
  void start_election();
  void become_leader();
  void become_follower();
  bool accept_leader(const Vote& vote);
  void replicate(NodeId to, Peer& peer);
  void replicate_all();
  void heartbeat(NodeId to, const Peer& peer);
  void advance_commit();
  void commit_to(std::uint64_t index);
  void maybe_purge();
  void send_probes();
  void probe_reply(NodeId from, const VoteResponse& response);
  void check_rejoin();
  bool quorum_index_reached(std::uint64_t index) const;

  NodeId id_;
  RaftCoreConfig config_;
  std::mt19937_64 random_;
  std::uint64_t now_;

  Vote vote_;
  std::uint64_t max_seen_term_ = 0;
  RaftRole role_ = RaftRole::Follower;
  std::optional<NodeId> leader_;
  std::uint64_t last_leader_contact_ = 0;
  bool heard_leader_ = false;

  std::optional<LogId> purged_;
  std::deque<LeaderId> log_;  // ids of the entries first_index() .. last_index()
  std::optional<LogId> committed_;
  std::optional<LogId> applied_;
  StoredMembership base_membership_;               // at or below the purge point
  std::vector<StoredMembership> log_memberships_;  // above it

  std::uint64_t election_deadline_ = 0;
  std::uint64_t heartbeat_due_ = 0;
  std::uint64_t quorum_check_due_ = 0;
  std::set<NodeId> granted_;
  std::map<NodeId, Peer> peers_;
  // Heartbeats go beside a call still under way, so a slow transfer does not start an election.
  std::map<std::uint64_t, NodeId> heartbeats_;
  std::uint64_t next_call_ = 1;

  Rejoin rejoin_;
  std::uint64_t probe_due_ = 0;
  std::set<std::uint64_t> probe_calls_;
  std::map<NodeId, ProbeReply> probe_replies_;
  std::uint64_t catch_up_index_ = 0;

  RaftOutput out_;
};

}  // namespace orvane::scheduler
