/*
 * Implements Raft as a state machine with no I/O of its own. Callers feed it time, proposals,
 * incoming requests and RPC results, and it queues the resulting storage operations, outgoing
 * calls, replies and purge point until take_output collects them. In memory it keeps only the
 * leader id of each log entry after the purge point, plus membership entries, the vote, and the
 * commit and apply points. A leader tracks each peer's matched id, one in-flight append or
 * snapshot call and separate heartbeats. A node started as rejoining first takes entries from a
 * leader, then probes the voters, and only votes or campaigns once it has committed up to the
 * highest index they report.
 */
#include "orvane/scheduler/raft_core.h"

#include <algorithm>
#include <utility>

namespace orvane::scheduler {
namespace {

// Voters (other than `self`) that must answer a rejoining member's probe so that the answers meet
// every quorum of each voter set in someone other than that member.
bool probe_answered(const Membership& membership, NodeId self, const std::set<NodeId>& answered) {
  if (membership.configs.empty()) return false;
  for (const std::set<NodeId>& config : membership.configs) {
    const std::size_t quorum = config.size() / 2 + 1;
    std::size_t count = 0;
    for (NodeId id : config) count += id != self && answered.contains(id) ? 1 : 0;
    // Example: for config {1,2,3} with self 1, the quorum is 2 and the count must reach 2, so both
    // 2 and 3 must answer. For five voters that include self, the quorum is 3 and three others
    // must answer.
    if (count < config.size() - quorum + 1) return false;
  }
  return true;
}

// Used to drop outgoing calls queued under a role being left; replies stay queued.
bool is_send(const RaftMessage& message) {
  return std::holds_alternative<SendVote>(message) || std::holds_alternative<SendAppend>(message) ||
         std::holds_alternative<SendSnapshot>(message);
}

}  // namespace

std::optional<std::string> RaftCoreConfig::check() const {
  if (heartbeat_interval_ms == 0) return "heartbeat interval must be greater than 0";
  // Example: heartbeat 50, min 150, max 300 passes both timing checks.
  if (election_timeout_min_ms <= heartbeat_interval_ms) {
    return "election timeout min (" + std::to_string(election_timeout_min_ms) +
           " ms) must be greater than heartbeat interval (" + std::to_string(heartbeat_interval_ms) + " ms)";
  }
  if (election_timeout_min_ms >= election_timeout_max_ms) {
    return "election timeout min (" + std::to_string(election_timeout_min_ms) +
           " ms) must be less than election timeout max (" + std::to_string(election_timeout_max_ms) + " ms)";
  }
  if (max_entries_per_append == 0) return "max entries per append must be greater than 0";
  // This keeps maybe_purge's upto above the current purge point; with keep 100 and threshold 1000,
  // upto is at least purged + 900.
  if (purge_keep >= purge_threshold) return "purge keep must be less than purge threshold";
  return std::nullopt;
}

RaftCore::RaftCore(NodeId id, RaftCoreConfig config, const RaftInitialState& initial, std::uint64_t seed,
                   bool rejoining, std::uint64_t now_ms)
    : id_(id),
      config_(config),
      random_(seed),
      now_(now_ms),
      vote_(initial.vote.value_or(Vote{})),
      purged_(initial.last_purged_log_id),
      committed_(initial.last_applied),
      applied_(initial.last_applied),
      base_membership_(initial.applied_membership),
      log_memberships_(initial.log_memberships),
      rejoin_(rejoining ? Rejoin::Learning : Rejoin::Done) {
  max_seen_term_ = vote_.term();
  // log_ holds only each entry's leader id; position i is the entry at first_index() + i.
  for (const LogId& log_id : initial.log_ids) log_.push_back(log_id.leader_id);
  // A log that ends below what was applied holds nothing the state machine does not.
  if (applied_ && index_of(applied_) > last_index()) {
    out_.storage.push_back(PurgeUpto{*applied_});
    purged_ = applied_;
    log_.clear();
  }
  reset_election_timer();
}

// The purge point's own id is still answered though it is no longer in log_; indexes outside the
// stored range give nullopt.
std::optional<LogId> RaftCore::id_at(std::uint64_t index) const {
  if (purged_ && index == purged_->index) return purged_;
  if (index < first_index() || index > last_index()) return std::nullopt;
  return LogId{log_[index - first_index()], index};
}

std::optional<LogId> RaftCore::last_log_id() const { return log_.empty() ? purged_ : id_at(last_index()); }

// The newest membership entry in the log counts even before it commits; with none left, the base
// membership that was applied is used.
const StoredMembership& RaftCore::membership() const {
  return log_memberships_.empty() ? base_membership_ : log_memberships_.back();
}

// Example: a leader with an append in flight since 1000 and append_deadline_ms 150 wakes by 1150
// at the latest, or sooner for a heartbeat or quorum check.
std::uint64_t RaftCore::next_deadline() const {
  if (rejoin_ == Rejoin::Probing) return std::min(election_deadline_, probe_due_);
  if (role_ != RaftRole::Leader) return election_deadline_;
  std::uint64_t next = std::min(heartbeat_due_, quorum_check_due_);
  for (const auto& [id, peer] : peers_) {
    if (!peer.inflight) continue;
    const std::uint64_t limit = peer.inflight_snapshot ? config_.snapshot_deadline_ms : config_.append_deadline_ms;
    next = std::min(next, peer.inflight_since + limit);
  }
  return next;
}

RaftOutput RaftCore::take_output() { return std::exchange(out_, {}); }

void RaftCore::save_vote(const Vote& vote) {
  // An unchanged vote queues no storage write.
  if (vote == vote_) return;
  // A leader leads one term: whoever moves on to another follows nobody until one is heard.
  if (vote.term() != vote_.term()) leader_.reset();
  vote_ = vote;
  max_seen_term_ = std::max(max_seen_term_, vote.term());
  out_.storage.push_back(SaveVote{vote});
}

void RaftCore::append_local(std::vector<Entry> entries) {
  if (entries.empty()) return;
  for (const Entry& entry : entries) {
    log_.push_back(entry.log_id.leader_id);
    // Membership entries are tracked as soon as they are appended, so membership() reflects them
    // before they commit.
    if (const auto* membership = std::get_if<Membership>(&entry.payload)) {
      log_memberships_.push_back(StoredMembership{entry.log_id, *membership});
    }
  }
  out_.storage.push_back(AppendToLog{std::move(entries)});
}

void RaftCore::truncate_from(std::uint64_t index) {
  const std::optional<LogId> at = id_at(index);
  // The purge point answers id_at but lies below first_index(), so it can never be deleted.
  if (!at || index < first_index()) return;
  out_.storage.push_back(DeleteFrom{*at});
  log_.resize(index - first_index());
  // Dropping memberships at or after index lets membership() fall back to the ones before the cut.
  std::erase_if(log_memberships_, [index](const StoredMembership& m) { return index_of(m.log_id) >= index; });
}

void RaftCore::reset_election_timer() {
  // Picks uniformly in [min, max - 1]; with 150 and 300 the deadline lands 150 to 299 ms from
  // now_. check() makes min < max, so the range is never empty.
  std::uniform_int_distribution<std::uint64_t> pick(config_.election_timeout_min_ms,
                                                    config_.election_timeout_max_ms - 1);
  election_deadline_ = now_ + pick(random_);
}

std::optional<std::string> RaftCore::initialize(const Membership& membership) {
  // Only a node with no history may initialise, which is also why it skips rejoining.
  if (vote_ != Vote{} || purged_ || !log_.empty() || applied_) {
    return "not allowed to initialize: this node already has a vote, log entries or applied state";
  }
  if (!membership.is_voter(id_)) return "not allowed to initialize: node " + std::to_string(id_) + " is not a voter";
  rejoin_ = Rejoin::Done;
  // The same id on every member that is initialised with the same membership.
  append_local({Entry{LogId{{0, 0}, 1}, membership}});
  // A lone voter elects itself at once; others wait for a timer or a leader.
  if (membership.voters() == std::set<NodeId>{id_}) {
    start_election();
  } else {
    reset_election_timer();
  }
  return std::nullopt;
}

std::optional<LogId> RaftCore::propose(RaftRequest request) {
  if (role_ != RaftRole::Leader) return std::nullopt;
  // The entry takes the leader's own vote id and the next index after the log.
  const LogId log_id{vote_.leader_id, last_index() + 1};
  append_local({Entry{log_id, std::move(request)}});
  replicate_all();
  advance_commit();
  return log_id;
}

// Time never moves backwards even if an older now_ms is passed.
void RaftCore::tick(std::uint64_t now_ms) {
  now_ = std::max(now_, now_ms);
  if (role_ == RaftRole::Leader) {
    for (auto& [id, peer] : peers_) {
      if (!peer.inflight) continue;
      const std::uint64_t limit = peer.inflight_snapshot ? config_.snapshot_deadline_ms : config_.append_deadline_ms;
      // Expiring the slot lets the heartbeat below send a fresh replicate to that peer.
      if (now_ >= peer.inflight_since + limit) peer.inflight.reset();
    }
    if (now_ >= quorum_check_due_) {
      quorum_check_due_ = now_ + config_.election_timeout_max_ms;
      // Avoids wrapping below zero: at now 200 with max 300, since is 0.
      const std::uint64_t since = now_ > config_.election_timeout_max_ms ? now_ - config_.election_timeout_max_ms : 0;
      const bool in_touch = membership().membership.has_quorum([&](NodeId id) {
        if (id == id_) return true;
        auto found = peers_.find(id);
        return found != peers_.end() && found->second.last_ack >= since;
      });
      // A leader that has not heard from a quorum within one max election timeout steps down.
      if (!in_touch) {
        become_follower();
        return;
      }
    }
    if (now_ >= heartbeat_due_) {
      heartbeat_due_ = now_ + config_.heartbeat_interval_ms;
      for (auto& [id, peer] : peers_) {
        // A peer with a call still out gets a bare heartbeat; an idle peer gets a real replicate
        // instead.
        if (peer.inflight) {
          heartbeat(id, peer);
        } else {
          replicate(id, peer);
        }
      }
    }
    return;
  }
  // A leader's heartbeats keep the election timer from running out, so probes have their own.
  if (rejoin_ == Rejoin::Probing && now_ >= probe_due_) send_probes();
  if (now_ < election_deadline_) return;
  reset_election_timer();
  // Only a voter that has finished rejoining campaigns; learners and probing nodes just rearm.
  if (rejoin_ == Rejoin::Done && membership().membership.is_voter(id_)) start_election();
}

void RaftCore::start_election() {
  become_follower();
  role_ = RaftRole::Candidate;
  // The new term is above both its own term and any term it has seen, and the vote is not yet
  // committed.
  save_vote(Vote{{std::max(vote_.term(), max_seen_term_) + 1, id_}, false});
  granted_ = {id_};
  if (membership().membership.has_quorum([&](NodeId id) { return granted_.contains(id); })) {
    become_leader();
    return;
  }
  const VoteRequest request{vote_, last_log_id()};
  for (NodeId voter : membership().membership.voters()) {
    // Each vote call gets its own call number so its result can be matched later.
    if (voter != id_) out_.messages.push_back(SendVote{voter, next_call_++, request});
  }
}

// Committing its own vote marks this node as leader for the term. Peers cover voters and non-voter
// nodes alike, start with next_index just past the log, and count as acked now so the first quorum
// check does not fail.
void RaftCore::become_leader() {
  role_ = RaftRole::Leader;
  leader_ = id_;
  save_vote(Vote{vote_.leader_id, true});
  peers_.clear();
  const Membership& members = membership().membership;
  std::set<NodeId> others = members.voters();
  for (const auto& [id, node] : members.nodes) others.insert(id);
  others.erase(id_);
  for (NodeId id : others) {
    Peer peer;
    peer.next_index = last_index() + 1;
    peer.last_ack = now_;
    peers_.emplace(id, peer);
  }
  heartbeat_due_ = now_ + config_.heartbeat_interval_ms;
  quorum_check_due_ = now_ + config_.election_timeout_max_ms;
  // A blank entry of the new term commits everything before it.
  append_local({Entry{LogId{vote_.leader_id, last_index() + 1}, BlankPayload{}}});
  replicate_all();
  advance_commit();
}

void RaftCore::become_follower() {
  // Calls queued under the old role are dropped; a former leader also forgets that it led.
  if (role_ != RaftRole::Follower) {
    std::erase_if(out_.messages, is_send);
    if (role_ == RaftRole::Leader) leader_.reset();
  }
  role_ = RaftRole::Follower;
  peers_.clear();
  heartbeats_.clear();
  granted_.clear();
  reset_election_timer();
}

// Accepts only a committed leader vote, never from a lower term, and never a second leader for a
// term whose leader is already known. The contact time it records is the lease receive_vote
// checks.
bool RaftCore::accept_leader(const Vote& vote) {
  if (!vote.committed || vote.term() < vote_.term()) return false;
  if (vote.term() == vote_.term() && vote_.committed && vote_.node_id() != vote.node_id()) return false;
  if (role_ != RaftRole::Follower) become_follower();
  save_vote(vote);
  leader_ = vote.node_id();
  last_leader_contact_ = now_;
  heard_leader_ = true;
  reset_election_timer();
  return true;
}

void RaftCore::replicate_all() {
  for (auto& [id, peer] : peers_) replicate(id, peer);
}

void RaftCore::replicate(NodeId to, Peer& peer) {
  if (peer.inflight) return;
  // next_index is kept in [1, last_index() + 1]; at most one call per peer is in flight.
  peer.next_index = std::clamp<std::uint64_t>(peer.next_index, 1, last_index() + 1);
  const std::uint64_t prev_index = peer.next_index - 1;
  const std::optional<LogId> prev = id_at(prev_index);
  peer.inflight = next_call_++;
  peer.inflight_since = now_;
  // A peer that needs entries at or below the purge point gets a snapshot instead.
  if (peer.next_index <= index_of(purged_)) {
    peer.inflight_snapshot = true;
    out_.messages.push_back(SendSnapshot{to, *peer.inflight, vote_});
    return;
  }
  // Example: next_index 5, last index 20, max 10 sends entries 5 to 14, with end 15 and
  // inflight_last the id at 14. With nothing to send, inflight_last is prev.
  const std::uint64_t end = std::min(last_index() + 1, peer.next_index + config_.max_entries_per_append);
  peer.inflight_snapshot = false;
  peer.inflight_prev = prev;
  peer.inflight_last = end > peer.next_index ? id_at(end - 1) : prev;
  out_.messages.push_back(SendAppend{to, *peer.inflight, vote_, prev, peer.next_index, end,
                                     end > peer.next_index ? id_at(end - 1) : std::nullopt, committed_});
}

void RaftCore::heartbeat(NodeId to, const Peer& peer) {
  const std::uint64_t call = next_call_++;
  // Recorded in heartbeats_ so its result only refreshes last_ack and never moves the peer's
  // match.
  heartbeats_.emplace(call, to);
  // The peer holds what it matched, so this never conflicts unless it lost its log.
  out_.messages.push_back(SendAppend{to, call, vote_, peer.matched, index_of(peer.matched) + 1,
                                     index_of(peer.matched) + 1, std::nullopt, committed_});
}

bool RaftCore::quorum_index_reached(std::uint64_t index) const {
  return membership().membership.has_quorum([&](NodeId id) {
    // The leader counts itself for any index its own log reaches.
    if (id == id_) return last_index() >= index;
    auto found = peers_.find(id);
    return found != peers_.end() && index_of(found->second.matched) >= index;
  });
}

void RaftCore::advance_commit() {
  if (role_ != RaftRole::Leader) return;
  // Only an entry of the leader's own term is committed by counting; earlier ones come with it.
  for (std::uint64_t index = last_index(); index > index_of(committed_); --index) {
    const std::optional<LogId> at = id_at(index);
    if (!at || at->leader_id.term != vote_.term()) break;
    if (quorum_index_reached(index)) {
      commit_to(index);
      break;
    }
  }
}

void RaftCore::commit_to(std::uint64_t index) {
  // Commit only moves forward.
  if (index <= index_of(committed_)) return;
  committed_ = id_at(index);
  if (index_of(applied_) < index) {
    // Applies from the entry after the apply point up to index in one queued operation.
    out_.storage.push_back(ApplyCommitted{index_of(applied_) + 1, *committed_});
    applied_ = committed_;
  }
  check_rejoin();
  maybe_purge();
}

void RaftCore::maybe_purge() {
  const std::uint64_t applied = index_of(applied_);
  // Example: threshold 1000, keep 100, purged 0: at applied 1000, upto is 900, entries 1 to 900
  // leave log_, and the last membership at or below 900 becomes the base.
  if (applied < index_of(purged_) + config_.purge_threshold) return;
  const std::uint64_t upto = applied - config_.purge_keep;
  const std::optional<LogId> at = id_at(upto);
  if (!at || upto <= index_of(purged_)) return;
  for (const StoredMembership& m : log_memberships_) {
    if (index_of(m.log_id) <= upto) base_membership_ = m;
  }
  std::erase_if(log_memberships_, [upto](const StoredMembership& m) { return index_of(m.log_id) <= upto; });
  log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(upto - index_of(purged_)));
  purged_ = at;
  // Reported apart from the storage list, so whoever runs the output decides when the purge
  // happens.
  out_.purge = at;
}

void RaftCore::receive_vote(std::uint64_t token, const VoteRequest& request) {
  bool granted = false;
  const Vote& asked = request.vote;
  max_seen_term_ = std::max(max_seen_term_, asked.term());
  // Lease: a leader, or a follower that heard its leader less than one min election timeout ago,
  // grants nothing.
  const bool leased = role_ == RaftRole::Leader ||
                      (role_ == RaftRole::Follower && heard_leader_ && leader_ &&
                       now_ < last_leader_contact_ + config_.election_timeout_min_ms);
  const bool log_ok = !log_before(request.last_log_id, last_log_id());
  // A rejoining node never grants, and a committed vote is a leader's, not a request, so it is
  // refused too.
  if (rejoin_ == Rejoin::Done && !leased && !asked.committed) {
    if (asked.term() == vote_.term()) {
      // Within one term a vote is only repeated for the same candidate.
      granted = vote_.node_id() == asked.node_id() && log_ok;
    } else if (asked.term() > vote_.term()) {
      if (log_ok) {
        become_follower();
        save_vote(asked);
        granted = true;
      } else if (role_ != RaftRole::Follower) {
        become_follower();
      }
    }
  }
  // The reply always carries this node's vote and last log id, which is what rejoin probes read.
  out_.messages.push_back(ReplyVote{token, VoteResponse{vote_, granted, last_log_id()}});
}

void RaftCore::receive_append(std::uint64_t token, const AppendEntriesRequest& request) {
  if (!accept_leader(request.vote)) {
    out_.messages.push_back(ReplyAppend{token, AppendEntriesResponse::higher_vote(vote_)});
    return;
  }
  const std::optional<LogId>& prev = request.prev_log_id;
  const std::uint64_t prev_index = index_of(prev);
  // Entries at or below the purge point are applied, hence committed: they match any leader's.
  if (prev && prev_index > index_of(purged_) && id_at(prev_index) != prev) {
    out_.messages.push_back(ReplyAppend{token, AppendEntriesResponse::conflict()});
    return;
  }
  std::vector<Entry> fresh;
  for (const Entry& entry : request.entries) {
    const std::uint64_t index = entry.log_id.index;
    // Once one entry is new, everything after it is taken as sent.
    if (!fresh.empty()) {
      fresh.push_back(entry);
      continue;
    }
    if (index <= index_of(purged_)) continue;
    if (index <= last_index()) {
      if (id_at(index) == entry.log_id) continue;
      // An entry that differs from the one stored at its index removes that entry and all after
      // it.
      truncate_from(index);
    }
    fresh.push_back(entry);
  }
  append_local(std::move(fresh));
  if (request.leader_commit) {
    // Commit never passes what this request proved to match: prev 10 with 3 entries and leader
    // commit 20 commits up to 13.
    const std::uint64_t matched = prev_index + request.entries.size();
    commit_to(std::min(request.leader_commit->index, matched));
  }
  // The first append accepted from a leader moves a learning node on to probing.
  if (rejoin_ == Rejoin::Learning && !membership().membership.configs.empty()) {
    rejoin_ = Rejoin::Probing;
    send_probes();
  }
  out_.messages.push_back(ReplyAppend{token, AppendEntriesResponse::success()});
}

void RaftCore::receive_snapshot(std::uint64_t token, FullSnapshotRequest request) {
  if (!accept_leader(request.vote)) {
    out_.messages.push_back(ReplySnapshot{token, vote_});
    return;
  }
  const std::optional<LogId> last = request.meta.last_log_id;
  // Only a snapshot newer than the commit point is installed; an older one is just answered.
  if (last && last->index > index_of(committed_)) {
    out_.purge.reset();  // the install purges further
    // If the log already holds the snapshot's last id, entries after it are kept; otherwise the
    // whole log is dropped.
    if (id_at(last->index) == last) {
      out_.storage.push_back(PurgeUpto{*last});
      log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(last->index - index_of(purged_)));
    } else {
      if (!log_.empty()) out_.storage.push_back(DeleteFrom{*id_at(first_index())});
      out_.storage.push_back(PurgeUpto{*last});
      log_.clear();
    }
    std::erase_if(log_memberships_, [&](const StoredMembership& m) { return index_of(m.log_id) <= last->index; });
    purged_ = last;
    base_membership_ = request.meta.last_membership;
    out_.storage.push_back(InstallSnapshot{std::move(request.meta), SnapshotBuffer{std::move(request.data), 0}});
    // The snapshot counts as committed and applied up to its last id.
    committed_ = applied_ = last;
    if (rejoin_ == Rejoin::Learning && !membership().membership.configs.empty()) {
      rejoin_ = Rejoin::Probing;
      send_probes();
    }
    check_rejoin();
  }
  out_.messages.push_back(ReplySnapshot{token, vote_});
}

void RaftCore::vote_result(NodeId from, std::uint64_t call, const std::variant<VoteResponse, CallFailed>& result) {
  const auto* response = std::get_if<VoteResponse>(&result);
  // Probe calls go to probe_reply, and a failed probe is simply dropped.
  if (probe_calls_.erase(call) > 0) {
    if (response) probe_reply(from, *response);
    return;
  }
  if (!response || role_ != RaftRole::Candidate) return;
  // A grant counts only if it is for this candidate's current vote.
  if (response->vote_granted && response->vote == vote_) {
    granted_.insert(from);
    if (membership().membership.has_quorum([&](NodeId id) { return granted_.contains(id); })) become_leader();
  } else if (response->vote.term() > vote_.term()) {
    max_seen_term_ = std::max(max_seen_term_, response->vote.term());
    become_follower();
  }
}

void RaftCore::append_result(NodeId from, std::uint64_t call,
                             const std::variant<AppendEntriesResponse, CallFailed>& result) {
  if (role_ != RaftRole::Leader) return;
  auto found = peers_.find(from);
  if (found == peers_.end()) return;
  Peer& peer = found->second;
  const auto* response = std::get_if<AppendEntriesResponse>(&result);
  // A heartbeat result only refreshes contact and can reveal a higher term.
  if (heartbeats_.erase(call) > 0) {
    if (!response) return;
    peer.last_ack = now_;
    if (response->kind == AppendEntriesResponse::Kind::HigherVote && response->vote.term() > vote_.term()) {
      max_seen_term_ = std::max(max_seen_term_, response->vote.term());
      become_follower();
    }
    return;
  }
  // A result for a call that is no longer the peer's in-flight append is stale and ignored.
  if (peer.inflight != call || peer.inflight_snapshot) return;
  peer.inflight.reset();
  if (!response) return;  // retried at the next heartbeat
  peer.last_ack = now_;
  using Kind = AppendEntriesResponse::Kind;
  switch (response->kind) {
    case Kind::HigherVote:
      if (response->vote.term() > vote_.term()) {
        max_seen_term_ = std::max(max_seen_term_, response->vote.term());
        become_follower();
      }
      return;
    case Kind::Conflict: {
      const std::uint64_t prev_index = index_of(peer.inflight_prev);
      // A conflict at or below what the peer matched means it lost its log.
      if (prev_index <= index_of(peer.matched)) peer.matched.reset();
      // Example: a conflict at prev 100 with backoff 1 moves next to 100 and backoff to 2; the
      // next conflict at prev 99 gives 98 and backoff 4. The step is capped at 65536, and next
      // never drops below matched + 1.
      const std::uint64_t back = prev_index > peer.backoff ? prev_index + 1 - peer.backoff : 1;
      peer.next_index = std::max(back, index_of(peer.matched) + 1);
      peer.backoff = std::min<std::uint64_t>(peer.backoff * 2, 1 << 16);
      break;
    }
    case Kind::Success:
    case Kind::PartialSuccess: {
      std::optional<LogId> matched = peer.inflight_last;
      // A partial match is trusted only if it lies within the range that was sent.
      if (response->kind == Kind::PartialSuccess &&
          index_of(response->matching) <= index_of(peer.inflight_last) &&
          index_of(response->matching) >= index_of(peer.inflight_prev)) {
        matched = response->matching;
      }
      // matched never moves backwards, even on a late or reordered reply.
      if (index_of(matched) >= index_of(peer.matched)) peer.matched = matched;
      peer.next_index = index_of(peer.matched) + 1;
      peer.backoff = 1;
      advance_commit();
      if (role_ != RaftRole::Leader) return;
      break;
    }
  }
  // Keeps sending while the peer lags, and retries a conflict at once with the new next_index.
  if (peer.next_index <= last_index() || response->kind == Kind::Conflict) replicate(from, peer);
}

void RaftCore::snapshot_result(NodeId from, std::uint64_t call, std::optional<LogId> sent,
                               const std::variant<Vote, CallFailed>& result) {
  if (role_ != RaftRole::Leader) return;
  auto found = peers_.find(from);
  if (found == peers_.end() || found->second.inflight != call || !found->second.inflight_snapshot) return;
  Peer& peer = found->second;
  peer.inflight.reset();
  const auto* vote = std::get_if<Vote>(&result);
  if (!vote) return;
  peer.last_ack = now_;
  if (vote->term() > vote_.term()) {
    max_seen_term_ = std::max(max_seen_term_, vote->term());
    become_follower();
    return;
  }
  // The shipped log id becomes the peer's match, unless it already matched further.
  if (index_of(sent) >= index_of(peer.matched)) peer.matched = sent;
  peer.next_index = index_of(peer.matched) + 1;
  peer.backoff = 1;
  advance_commit();
  if (role_ == RaftRole::Leader) replicate(from, peer);
}

void RaftCore::send_probes() {
  // Clearing the call ids makes late replies from an earlier round fall through to normal vote
  // handling.
  probe_replies_.clear();
  probe_calls_.clear();
  probe_due_ = now_ + config_.election_timeout_min_ms;
  // A term-0 request is never above a voter's term, so it never moves a voter to a new term; it
  // just reads its vote and last log id.
  const VoteRequest probe{Vote{{0, id_}, false}, last_log_id()};
  for (NodeId voter : membership().membership.voters()) {
    if (voter == id_) continue;
    const std::uint64_t call = next_call_++;
    probe_calls_.insert(call);
    out_.messages.push_back(SendVote{voter, call, probe});
  }
}

void RaftCore::probe_reply(NodeId from, const VoteResponse& response) {
  if (rejoin_ != Rejoin::Probing) return;
  probe_replies_[from] = ProbeReply{response.vote, response.last_log_id};
  std::set<NodeId> answered;
  for (const auto& [id, reply] : probe_replies_) answered.insert(id);
  // Waits until enough voters other than itself have answered, as probe_answered counts.
  if (!probe_answered(membership().membership, id_, answered)) return;
  std::uint64_t max_term = 0;
  std::uint64_t max_index = 0;
  for (const auto& [id, reply] : probe_replies_) {
    max_term = std::max(max_term, reply.vote.term());
    max_index = std::max(max_index, index_of(reply.last_log_id));
  }
  // A vote above every vote the others hold: nothing this member voted for before is undone.
  if (max_term > vote_.term()) save_vote(Vote{{max_term, id_}, false});
  // The node keeps catching up until its commit point reaches the highest last index any voter
  // reported.
  catch_up_index_ = max_index;
  probe_calls_.clear();
  rejoin_ = Rejoin::CatchingUp;
  check_rejoin();
}

void RaftCore::check_rejoin() {
  // Called after every commit advance, so rejoining ends on the first commit at or past the
  // target.
  if (rejoin_ == Rejoin::CatchingUp && index_of(committed_) >= catch_up_index_) rejoin_ = Rejoin::Done;
}

}  // namespace orvane::scheduler
