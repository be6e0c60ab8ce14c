// The engine in simulated clusters of 3 and 5 members: a simulated clock and network with
// partitions, loss, duplication, reordering and delay, and members that crash and restart with
// their store kept or lost. The safety properties are checked after every step; once the network
// heals, a leader must be elected and backed by every member, then keep its term while every write
// submitted to it commits.
// ORVANE_RAFT_SIM_SEEDS sets the number of seeds per cluster size; ORVANE_RAFT_SIM_SEED replays one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/scheduler/raft_core.h"
#include "orvane/scheduler/raft_io.h"
#include "orvane/scheduler/raft_store.h"

namespace orvane::scheduler {
namespace {

// Lets std::visit take one lambda per alternative, as route does for each RaftMessage.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

// Thrown for any broken property and caught in run_seed, which reports it with the seed to replay.
struct Violation {
  std::string what;
};

// Prints a log id in the snapshot-id form, or "none" when there is no id.
std::string text(const std::optional<LogId>& id) {
  if (!id) return "none";
  return snapshot_id_of(id);
}

// Timings are in simulated milliseconds: heartbeat 50, elections between 150 and 300, at most 8
// entries per append, and a purge once past 24 entries keeping 6. await_stable_leader also relies
// on election_timeout_max_ms.
RaftCoreConfig sim_config() {
  RaftCoreConfig config;
  config.heartbeat_interval_ms = 50;
  config.election_timeout_min_ms = 150;
  config.election_timeout_max_ms = 300;
  config.append_deadline_ms = 150;
  config.snapshot_deadline_ms = 400;
  config.max_entries_per_append = 8;
  config.purge_threshold = 24;
  config.purge_keep = 6;
  return config;
}

// The state as it must be on every member at the same position: RegisterNode stamps each
// member's own clock, so the times are left out.
std::string fingerprint(ClusterState state) {
  // The state is taken by value, so zeroing the times leaves the member's store untouched.
  for (auto& [id, node] : state.nodes) node.registered_at = node.last_heartbeat = 0;
  return state.serialize();
}

class Cluster {
 public:
  // Every member starts from an empty store, marked as rejoining, with the same membership of ids
  // 1 to size. It then calls initialize on its own core and flushes the resulting output.
  Cluster(std::size_t size, std::uint64_t seed) : random_(seed), seed_(seed) {
    Membership membership;
    for (NodeId id = 1; id <= size; ++id) {
      membership.nodes[id] = BasicNode{"node-" + std::to_string(id)};
      members_.emplace_back();
      members_.back().id = id;
    }
    membership.configs = {std::set<NodeId>{}};
    for (NodeId id = 1; id <= size; ++id) membership.configs[0].insert(id);
    for (Member& m : members_) {
      start(m, true);
      // initialize returns refusal text on failure and an empty optional on success; any refusal
      // aborts the run.
      if (auto refusal = m.core->initialize(membership)) throw Violation{"initialize: " + *refusal};
      flush(m);
    }
  }

  // Random faults and writes for `steps` steps, then heal and demand progress.
  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      chaos_step();
      check_leaders();
    }
    heal();
    // The leader's vote is fixed here, and any later change of vote or role on that member fails
    // the run.
    const NodeId leader = await_stable_leader();
    const Vote term = member(leader).core->vote();
    std::vector<LogId> written;
    // Five writes go straight to the leader's core. Each must get a log id at once, and flushing
    // after each one sends it out.
    for (int i = 0; i < 5; ++i) {
      std::optional<LogId> id = member(leader).core->propose(random_request());
      if (!id) throw Violation{"leader " + std::to_string(leader) + " refused a write"};
      written.push_back(*id);
      flush(member(leader));
    }
    // From here on nothing may depose the leader: not the writes, not a quiet second after them.
    const auto settle_under_leader = [&] {
      settle_step();
      if (member(leader).core->vote() != term || member(leader).core->role() != RaftRole::Leader) {
        throw Violation{"leader " + std::to_string(leader) + " of term " + std::to_string(term.term()) +
                        " lost its term on a healed network: " + describe()};
      }
    };
    // Measured in simulated time from after the writes were proposed.
    const std::uint64_t deadline = now_ + 10'000;
    while (!all_applied(written.back().index)) {
      if (now_ > deadline) {
        throw Violation{"writes up to " + text(written.back()) + " did not commit within 10 s after the network healed: " +
                        describe()};
      }
      // Every step also checks that the leader kept its vote and role, so a deposed leader fails
      // at once instead of only at the deadline.
      settle_under_leader();
    }
    // Each written id must still be what was committed at its index, so no write was overwritten
    // by another entry.
    for (const LogId& id : written) {
      if (committed_.at(id.index) != id) throw Violation{"write " + text(id) + " was replaced"};
    }
    // A further second of simulated quiet must also keep the leader. After that, every member must
    // hold the same fingerprinted state.
    for (const std::uint64_t quiet_until = now_ + 1000; now_ < quiet_until;) settle_under_leader();
    const std::string first = fingerprint(members_.front().store.cluster_state());
    for (const Member& m : members_) {
      if (fingerprint(m.store.cluster_state()) != first) throw Violation{"members ended with different states"};
    }
  }

 private:
  // incarnation goes up at each start and tags outgoing requests, so replies meant for an earlier
  // life are dropped. rejoining survives a crash, and restart_at and restart_lost schedule the
  // restart and say whether the store is wiped.
  struct Member {
    NodeId id;
    RaftStore store;
    std::unique_ptr<RaftCore> core;
    std::uint64_t incarnation = 0;
    bool up = false;
    bool rejoining = false;
    std::uint64_t applied = 0;  // last applied index, to catch gaps and re-deliveries
    std::uint64_t restart_at = 0;
    bool restart_lost = false;
  };
  enum class Kind { Vote, Append, Snapshot };
  // One type carries requests and replies of all three kinds, with only the fields for its kind
  // and direction set. The snapshot request is held by shared_ptr, so a duplicated packet shares
  // it rather than copying its bytes.
  struct Packet {
    bool reply = false;
    Kind kind = Kind::Vote;
    NodeId from = 0;
    NodeId to = 0;
    std::uint64_t caller_incarnation = 0;
    std::uint64_t call = 0;
    std::uint64_t deliver_at = 0;
    std::optional<LogId> snapshot_last;
    VoteRequest vote_request;
    AppendEntriesRequest append_request;
    std::shared_ptr<FullSnapshotRequest> snapshot_request;
    VoteResponse vote_response;
    AppendEntriesResponse append_response;
    Vote snapshot_vote;
  };
  // Holds an incoming request until the core replies to it, so the reply can go back with the
  // caller's incarnation and call number.
  struct Token {
    Packet request;
  };

  // Member ids start at 1 while members_ starts at 0.
  Member& member(NodeId id) { return members_[id - 1]; }
  std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution<std::uint64_t>(lo, hi)(random_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  // Each start builds a fresh core from what the store holds. The core seed mixes the cluster
  // seed, member id and incarnation: seed 7, member 2, incarnation 1 gives 7021. applied resumes
  // from the core's applied id, so gaps after a restart are still caught.
  void start(Member& m, bool rejoining) {
    ++m.incarnation;
    m.up = true;
    m.rejoining = rejoining;
    m.core = std::make_unique<RaftCore>(m.id, sim_config(), load_initial_state(m.store),
                                        seed_ * 1000 + m.id * 10 + m.incarnation, rejoining, now_);
    m.applied = index_of(m.core->applied());
    flush(m);
  }

  void crash(Member& m, bool lose_store) {
    // Records whether the core was still rejoining, so a restart with its store kept resumes in
    // that mode.
    m.rejoining = m.core->rejoining();
    m.core.reset();
    m.up = false;
    // Down for 50 ms to 2 s of simulated time; advance restarts the member once that time is
    // reached.
    m.restart_at = now_ + pick(50, 2000);
    m.restart_lost = lose_store;
  }

  void restart(Member& m) {
    // A lost store restarts from an empty RaftStore, always as rejoining.
    if (m.restart_lost) {
      m.store = RaftStore();
      start(m, true);
    } else {
      start(m, m.rejoining);
    }
  }

  // Names and ids come from small ranges, svc-0 to svc-3 and nodes 1 to 5, so writes repeatedly
  // hit the same entries, whether present or absent.
  RaftRequest random_request() {
    const std::string service = "svc-" + std::to_string(pick(0, 3));
    switch (pick(0, 4)) {
      case 0: return UpdateServiceState{service, ServiceState{1, 2, 0, 9, HealthStatus::Healthy, std::nullopt, {1, 2}}};
      case 1: return RecordScaleEvent{service, 1, static_cast<std::uint32_t>(pick(0, 9)), "sim", now_};
      case 2: return RegisterNode{pick(1, 5), "addr-" + std::to_string(pick(0, 99))};
      case 3: return DeregisterNode{pick(1, 5)};
      default: return UpdateServiceAssignment{service, {pick(1, 5)}};
    }
  }

  // ---- the network ----
  bool blocked(NodeId a, NodeId b) const { return group_.count(a) && group_.count(b) && group_.at(a) != group_.at(b); }

  // Loss drops a packet before it is queued. A duplicate gets its own random delay of 0 to
  // max_delay_, so the two copies may arrive in either order.
  void post(Packet packet) {
    if (chance(loss_)) return;
    packet.deliver_at = now_ + pick(0, max_delay_);
    if (chance(duplication_)) {
      Packet copy = packet;
      copy.deliver_at = now_ + pick(0, max_delay_);
      network_.push_back(std::move(copy));
    }
    network_.push_back(std::move(packet));
  }

  // Partitions are checked at delivery time, so a packet queued before a split is dropped if the
  // split holds when it comes due. A request to a down member is lost; otherwise it gets a token
  // for its reply, and the receiver's output is flushed at once.
  void deliver(Packet packet) {
    if (blocked(packet.from, packet.to)) return;
    if (!packet.reply) {
      Member& to = member(packet.to);
      if (!to.up) return;
      const std::uint64_t token = next_token_++;
      tokens_[token] = Token{packet};
      switch (packet.kind) {
        case Kind::Vote: to.core->receive_vote(token, packet.vote_request); break;
        case Kind::Append: to.core->receive_append(token, packet.append_request); break;
        case Kind::Snapshot: to.core->receive_snapshot(token, *packet.snapshot_request); break;
      }
      flush(to);
      return;
    }
    Member& caller = member(packet.to);
    // A reply for a caller that is down or has restarted since sending is dropped, so a new core
    // never gets results of calls it did not make.
    if (!caller.up || caller.incarnation != packet.caller_incarnation) return;
    switch (packet.kind) {
      case Kind::Vote: caller.core->vote_result(packet.from, packet.call, packet.vote_response); break;
      case Kind::Append: caller.core->append_result(packet.from, packet.call, packet.append_response); break;
      case Kind::Snapshot:
        caller.core->snapshot_result(packet.from, packet.call, packet.snapshot_last, packet.snapshot_vote);
        break;
    }
    flush(caller);
  }

  static Packet outgoing(Kind kind, const Member& from, NodeId to, std::uint64_t call) {
    Packet p;
    p.kind = kind;
    p.from = from.id;
    p.to = to;
    p.caller_incarnation = from.incarnation;
    p.call = call;
    return p;
  }

  // Consumes the token, so a second reply to one request throws from at(). The reply swaps from
  // and to and carries back the caller's incarnation, the call number and, for snapshots, the last
  // log id sent.
  Packet reply_to(std::uint64_t token, Kind kind) {
    Packet request = std::move(tokens_.at(token).request);
    tokens_.erase(token);
    if (request.kind != kind) throw Violation{"a reply of the wrong kind"};
    Packet reply;
    reply.reply = true;
    reply.kind = kind;
    reply.from = request.to;
    reply.to = request.from;
    reply.caller_incarnation = request.caller_incarnation;
    reply.call = request.call;
    reply.snapshot_last = request.snapshot_last;
    return reply;
  }

  // ---- carrying out an output, with the checks ----
  void flush(Member& m) {
    // Storage steps run one at a time so each can be checked against the store as it stands around
    // that step: appends against the log before them, and applied entries and installed snapshots
    // right after.
    RaftOutput out = m.core->take_output();
    for (StorageOp& step : out.storage) {
      if (const auto* append = std::get_if<AppendToLog>(&step)) check_append(m, *append);
      std::optional<SnapshotMeta> installed;
      if (const auto* install = std::get_if<InstallSnapshot>(&step)) installed = install->meta;
      std::vector<StorageOp> one;
      one.push_back(std::move(step));
      const AppliedEntries applied = execute_storage(m.store, std::move(one));
      if (!applied.entries.empty()) check_applied(m, applied.entries);
      if (installed) check_installed(m, *installed);
    }
    // Messages are routed only after all storage steps, since SendAppend and SendSnapshot read
    // from the store at this point.
    for (RaftMessage& message : out.messages) route(m, message);
    // Purging after routing keeps the entries that SendAppend just read in place until they have
    // been read.
    if (out.purge) m.store.purge_upto(*out.purge);
  }

  void route(Member& m, RaftMessage& message) {
    std::visit(Overloaded{
                   [&](SendVote& s) {
                     Packet p = outgoing(Kind::Vote, m, s.to, s.call);
                     p.vote_request = s.request;
                     post(std::move(p));
                   },
                   [&](SendAppend& s) {
                     // Entries are read from the member's store when the message is routed. A
                     // range the store cannot supply fails the run, reporting the log's bounds.
                     std::optional<AppendEntriesRequest> request = append_request(m.store, s);
                     if (!request) {
                       throw Violation{"member " + std::to_string(m.id) + " cannot read entries [" + std::to_string(s.from) +
                                       ", " + std::to_string(s.end) + ") ending at " + text(s.last) + "; its log ends at " +
                                       text(m.store.log_state().last_log_id) + " after " +
                                       text(m.store.log_state().last_purged_log_id)};
                     }
                     Packet p = outgoing(Kind::Append, m, s.to, s.call);
                     p.append_request = std::move(*request);
                     post(std::move(p));
                   },
                   [&](SendSnapshot& s) {
                     // The snapshot is built from the store as it is at send time, and its last
                     // log id travels back with the reply.
                     Snapshot snapshot = m.store.snapshot_builder().build_snapshot();
                     Packet p = outgoing(Kind::Snapshot, m, s.to, s.call);
                     p.snapshot_last = snapshot.meta.last_log_id;
                     p.snapshot_request = std::make_shared<FullSnapshotRequest>(
                         FullSnapshotRequest{s.vote, snapshot.meta, std::move(snapshot.data.bytes)});
                     post(std::move(p));
                   },
                   [&](ReplyVote& r) {
                     Packet p = reply_to(r.token, Kind::Vote);
                     p.vote_response = r.response;
                     post(std::move(p));
                   },
                   [&](ReplyAppend& r) {
                     Packet p = reply_to(r.token, Kind::Append);
                     p.append_response = r.response;
                     post(std::move(p));
                   },
                   [&](ReplySnapshot& r) {
                     Packet p = reply_to(r.token, Kind::Snapshot);
                     p.snapshot_vote = r.vote;
                     post(std::move(p));
                   },
               },
               message);
  }

  // Two logs that hold an entry with the same id agree on everything before it: every id is
  // recorded with the id before it and its payload, the first time any member stores it.
  void check_append(Member& m, const AppendToLog& append) {
    // prev is the id just before the first appended entry: the stored entry at that index, or the
    // last purged id when the log was purged exactly up to it. Anything else is a hole, and index
    // 1 has no predecessor.
    std::optional<LogId> prev;
    const std::uint64_t first = append.entries.front().log_id.index;
    if (first > 1) {
      std::vector<Entry> before = m.store.read_entries_inclusive(first - 1, first - 1);
      const LogState state = m.store.log_state();
      if (!before.empty()) {
        prev = before.front().log_id;
      } else if (state.last_purged_log_id && state.last_purged_log_id->index == first - 1) {
        prev = state.last_purged_log_id;
      } else {
        throw Violation{"member " + std::to_string(m.id) + " appends " + text(append.entries.front().log_id) +
                        " after a hole"};
      }
    }
    for (const Entry& entry : append.entries) {
      const auto key = std::tuple(entry.log_id.leader_id.term, entry.log_id.leader_id.node_id, entry.log_id.index);
      // Keyed by term, node and index, the first member to store an id fixes its predecessor and
      // payload for every member.
      auto [at, fresh] = history_.try_emplace(key, prev, entry);
      if (!fresh && (at->second.first != prev || !(at->second.second == entry))) {
        throw Violation{"log matching: member " + std::to_string(m.id) + " holds " + text(entry.log_id) +
                        " after " + text(prev) + ", elsewhere after " + text(at->second.first)};
      }
      prev = entry.log_id;
    }
  }

  // For each index, the committed id and the fingerprinted state after it must agree across
  // members and restarts. max_committed_ keeps the highest index seen.
  void record_committed(Member& m, const LogId& id, const std::string& state) {
    auto [at, fresh] = committed_.try_emplace(id.index, id);
    if (!fresh && at->second != id) {
      throw Violation{"member " + std::to_string(m.id) + " applied " + text(id) + " where " + text(at->second) +
                      " was applied"};
    }
    auto [seen, first] = states_.try_emplace(id.index, state);
    if (!first && seen->second != state) {
      throw Violation{"member " + std::to_string(m.id) + " has another state after " + text(id)};
    }
    max_committed_ = std::max(max_committed_, id.index);
  }

  // Applied indexes must rise by exactly one from the member's last, so a gap or re-delivery fails
  // the run.
  void check_applied(Member& m, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
      if (entry.log_id.index != m.applied + 1) {
        throw Violation{"member " + std::to_string(m.id) + " applied " + text(entry.log_id) + " after index " +
                        std::to_string(m.applied)};
      }
      m.applied = entry.log_id.index;
      auto [at, fresh] = committed_.try_emplace(entry.log_id.index, entry.log_id);
      if (!fresh && at->second != entry.log_id) {
        throw Violation{"member " + std::to_string(m.id) + " applied " + text(entry.log_id) + " where " +
                        text(at->second) + " was applied"};
      }
      max_committed_ = std::max(max_committed_, entry.log_id.index);
    }
    // Only the batch's last entry records a state, since the store is read once after the whole
    // batch has been applied.
    record_committed(m, entries.back().log_id, fingerprint(m.store.cluster_state()));
  }

  // A snapshot must move the applied point forward; its last id then counts as committed, along
  // with the state it produced.
  void check_installed(Member& m, const SnapshotMeta& meta) {
    if (!meta.last_log_id) throw Violation{"an empty snapshot was installed"};
    if (meta.last_log_id->index <= m.applied) throw Violation{"a snapshot went back in the log"};
    m.applied = meta.last_log_id->index;
    record_committed(m, *meta.last_log_id, fingerprint(m.store.cluster_state()));
  }

  // At most one leader per term, and a new leader holds every committed entry.
  void check_leaders() {
    for (Member& m : members_) {
      if (!m.up || m.core->role() != RaftRole::Leader) continue;
      const std::uint64_t term = m.core->vote().term();
      // The first leader seen in a term is recorded, and later sights of that member skip the log
      // check, which therefore runs once per term.
      auto [at, fresh] = leaders_.try_emplace(term, m.id);
      if (!fresh) {
        if (at->second != m.id) {
          throw Violation{"two leaders in term " + std::to_string(term) + ": " + std::to_string(at->second) +
                          " and " + std::to_string(m.id)};
        }
        continue;
      }
      const std::uint64_t purged = index_of(m.store.log_state().last_purged_log_id);
      // The leader's log must reach the highest committed index, and each entry it still holds up
      // to there must match the committed id; purged entries are not read.
      if (max_committed_ > index_of(m.store.log_state().last_log_id)) {
        throw Violation{"leader " + std::to_string(m.id) + " lacks committed entries"};
      }
      const std::vector<Entry> log = m.store.read_entries(purged + 1, max_committed_ + 1);
      for (const Entry& entry : log) {
        auto found = committed_.find(entry.log_id.index);
        if (found != committed_.end() && found->second != entry.log_id) {
          throw Violation{"leader " + std::to_string(m.id) + " of term " + std::to_string(term) + " holds " +
                          text(entry.log_id) + " in place of committed " + text(found->second)};
        }
      }
    }
  }

  // ---- schedules ----
  void advance(std::uint64_t by) {
    // Due restarts happen before ticking, so a restarted member ticks at the same time as the
    // rest.
    now_ += by;
    for (Member& m : members_) {
      if (!m.up && m.restart_at <= now_) restart(m);
    }
    for (Member& m : members_) {
      if (!m.up) continue;
      m.core->tick(now_);
      flush(m);
    }
  }

  // Picks uniformly among packets due now rather than the earliest, which reorders delivery;
  // returns false when none is due.
  bool deliver_one() {
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < network_.size(); ++i) {
      if (network_[i].deliver_at <= now_) ready.push_back(i);
    }
    if (ready.empty()) return false;
    const std::size_t at = ready[pick(0, ready.size() - 1)];
    Packet packet = std::move(network_[at]);
    network_.erase(network_.begin() + static_cast<std::ptrdiff_t>(at));
    deliver(std::move(packet));
    return true;
  }

  // True while any member is still rejoining, or is down with a store that was lost or was
  // rejoining; chaos_step then allows no new store loss.
  bool someone_rejoining() const {
    for (const Member& m : members_) {
      if ((m.up && m.core->rejoining()) || (!m.up && (m.rejoining || m.restart_lost))) return true;
    }
    return false;
  }

  // A roll from 0 to 999 picks the action: 56% deliver a due packet (or advance if none), 34%
  // advance 1 to 10 ms, 6% propose to the first leader found, and 1.5% reset partitions. The
  // remaining rolls split into 1% changing loss, duplication and delay, 1% crashing a member, and
  // 0.5% jumping 100 to 400 ms.
  void chaos_step() {
    const std::uint64_t roll = pick(0, 999);
    if (roll < 560) {
      if (!deliver_one()) advance(pick(1, 10));
    } else if (roll < 900) {
      advance(pick(1, 10));
    } else if (roll < 960) {
      for (Member& m : members_) {
        if (m.up && m.core->role() == RaftRole::Leader) {
          m.core->propose(random_request());
          flush(m);
          break;
        }
      }
    } else if (roll < 975) {
      group_.clear();
      // After clearing, 60% of the time each member is put in group 0 or 1 at random, which may
      // still leave all of them in one group.
      if (chance(0.6)) {
        for (const Member& m : members_) group_[m.id] = pick(0, 1);
      }
    } else if (roll < 985) {
      // Loss is either off or 20%, and duplication off or 10%.
      loss_ = chance(0.5) ? 0.0 : 0.2;
      duplication_ = chance(0.5) ? 0.0 : 0.1;
      max_delay_ = pick(1, 60);
    } else if (roll < 995) {
      // A crash happens only while fewer than size minus 1 members are down: with 3 members at
      // most 2 end up down, so at least one stays up.
      Member& m = members_[pick(0, members_.size() - 1)];
      std::size_t down = 0;
      for (const Member& other : members_) down += other.up ? 0 : 1;
      // A lost store is one member at a time: two members that each lost what the other held
      // could lose a committed entry, which no consensus protocol survives.
      if (m.up && down + 1 < members_.size()) crash(m, chance(0.4) && !someone_rejoining());
    } else {
      advance(pick(100, 400));
    }
  }

  // Removes partitions, loss and duplication, keeps a 5 ms delay, and brings every down member
  // back on the next advance.
  void heal() {
    group_.clear();
    loss_ = duplication_ = 0;
    max_delay_ = 5;
    for (Member& m : members_) {
      if (!m.up) m.restart_at = now_;
    }
    advance(1);
  }

  void settle_step() {
    // Leaders are checked both before and after each step.
    check_leaders();
    if (!deliver_one()) advance(pick(1, 10));
    check_leaders();
  }

  // The vote of the leader every member backs in its term, once it has committed an entry of it.
  std::optional<Vote> backed_leader() const {
    for (const Member& m : members_) {
      if (m.core->role() != RaftRole::Leader) continue;
      const std::optional<LogId> committed = m.core->committed();
      // A leader with no committed entry of its own term does not count as backed.
      if (!committed || committed->leader_id.term != m.core->vote().term()) continue;
      bool backed = true;
      for (const Member& other : members_) {
        backed = backed && other.core->vote() == m.core->vote() && other.core->leader() == m.id;
      }
      if (backed) return m.core->vote();
    }
    return std::nullopt;
  }

  // Stable: backed by every member for a whole election time-out, so every member has heard from
  // it since the heal. Until then Raft lets a member that ran while cut off, or whose timer runs
  // out before the first heartbeat after the heal reaches it, depose a leader of a lower term.
  NodeId await_stable_leader() {
    const std::uint64_t deadline = now_ + 20'000;
    std::optional<Vote> backed;
    std::uint64_t backed_since = 0;
    for (;;) {
      if (now_ > deadline) throw Violation{"no stable leader within 20 s after the network healed: " + describe()};
      settle_step();
      const std::optional<Vote> now_backed = backed_leader();
      // Any change of the backed vote, including losing it, restarts the clock. The leader is
      // returned once the same vote has held for election_timeout_max_ms, 300 ms.
      if (now_backed != backed) {
        backed = now_backed;
        backed_since = now_;
      } else if (backed && now_ >= backed_since + sim_config().election_timeout_max_ms) {
        return backed->node_id();
      }
    }
  }

  // Per member: role as its enum number, vote as term/node with c when committed, leader, last log
  // id, committed id, and rejoining.
  std::string describe() const {
    std::ostringstream out;
    for (const Member& m : members_) {
      out << "[" << m.id << " role " << static_cast<int>(m.core->role()) << " vote " << m.core->vote().term() << "/"
          << m.core->vote().node_id() << (m.core->vote().committed ? "c" : "") << " leader "
          << (m.core->leader() ? std::to_string(*m.core->leader()) : "-") << " log " << text(m.core->last_log_id())
          << " committed " << text(m.core->committed()) << (m.core->rejoining() ? " rejoining" : "") << "] ";
    }
    return out.str();
  }

  // True only when every member's applied index has reached `index`.
  bool all_applied(std::uint64_t index) const {
    for (const Member& m : members_) {
      if (index_of(m.core->applied()) < index) return false;
    }
    return true;
  }

  std::mt19937_64 random_;
  std::uint64_t seed_;
  std::uint64_t now_ = 0;
  std::vector<Member> members_;
  std::vector<Packet> network_;
  // Partition group per member id; two members are cut off only when both have groups and the
  // groups differ, and an empty map means no partition.
  std::map<NodeId, std::uint64_t> group_;
  double loss_ = 0;
  double duplication_ = 0;
  std::uint64_t max_delay_ = 20;
  std::uint64_t next_token_ = 1;
  // Incoming requests awaiting a core reply, by token.
  std::map<std::uint64_t, Token> tokens_;
  // For each entry id, its predecessor and entry as first stored, used by the log-matching check.
  std::map<std::tuple<std::uint64_t, NodeId, std::uint64_t>, std::pair<std::optional<LogId>, Entry>> history_;
  // Committed id per index, shared across all members and incarnations.
  std::map<std::uint64_t, LogId> committed_;
  std::map<std::uint64_t, std::string> states_;
  std::uint64_t max_committed_ = 0;
  // The first leader seen in each term.
  std::map<std::uint64_t, NodeId> leaders_;
};

// An unset or empty variable gives the fallback; otherwise strtoull reads base 10, which yields 0
// for text that is not a number.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// Chaos steps per seed before the heal.
constexpr int kSteps = 4000;

// Every failing seed is reported, not only the first, so a long run lists them all.
void run_seed(std::size_t size, std::uint64_t seed) {
  try {
    Cluster(size, seed).run(kSteps);
  } catch (const Violation& v) {
    ADD_FAILURE() << size << " members, seed " << seed << " (replay: ORVANE_RAFT_SIM_SEED=" << seed << "): " << v.what;
  } catch (const std::exception& e) {
    ADD_FAILURE() << size << " members, seed " << seed << " (replay: ORVANE_RAFT_SIM_SEED=" << seed
                  << "): " << e.what();
  }
}

void run_seeds(std::size_t size) {
  // A set ORVANE_RAFT_SIM_SEED replaces the whole range with that one seed; otherwise seeds run
  // from 1 to ORVANE_RAFT_SIM_SEEDS, 2000 by default.
  if (const char* one = std::getenv("ORVANE_RAFT_SIM_SEED"); one != nullptr && *one != '\0') {
    run_seed(size, std::strtoull(one, nullptr, 10));
    return;
  }
  const std::uint64_t count = env_number("ORVANE_RAFT_SIM_SEEDS", 2000);
  for (std::uint64_t seed = 1; seed <= count; ++seed) run_seed(size, seed);
}

// Each cluster size runs its own set of seeds.
TEST(RaftSimulation, ThreeMembersStaySafeAndRecover) { run_seeds(3); }
TEST(RaftSimulation, FiveMembersStaySafeAndRecover) { run_seeds(5); }

// Seeds outside the default range that once failed, each with the schedule it produced.
TEST(RaftSimulation, SeedsThatOnceFailed) {
  const struct {
    std::size_t size;
    std::uint64_t seed;
    const char* schedule;
  } cases[] = {
      {3, 2677, "the two members cut off from the leader split their votes and still run at the heal"},
      {5, 3946, "a member cut off from the leader, behind the others, runs and returns with a higher term"},
      {5, 36420, "a member cut off from the leader until the heal runs out of time just before a heartbeat reaches it"},
  };
  // Each case replays its seed through the same full run, labelled with its schedule.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schedule);
    run_seed(c.size, c.seed);
  }
}

// A member that runs for a term follows nobody: the coordinator names this leader to clients.
TEST(RaftCore, CandidateNamesNoLeader) {
  const Membership membership{{{1, 2, 3}}, {{1, {"a"}}, {2, {"b"}}, {3, {"c"}}}};
  // Node 2 of three, not rejoining, seeded 7 and starting at time 0.
  RaftCore core(2, sim_config(), RaftInitialState{}, 7, false, 0);
  ASSERT_FALSE(core.initialize(membership));
  const Vote leader{{1, 1}, true};
  // An append with no entries from node 1 in term 1 makes node 1 the known leader.
  core.receive_append(1, AppendEntriesRequest{leader, LogId{{0, 0}, 1}, {}, std::nullopt});
  ASSERT_EQ(core.leader(), NodeId{1});
  // Ticking to election_timeout_max_ms with no further message makes the member time out and stand
  // for a higher term.
  core.tick(sim_config().election_timeout_max_ms);
  ASSERT_EQ(core.role(), RaftRole::Candidate);
  EXPECT_GT(core.vote().term(), leader.term());
  EXPECT_EQ(core.leader(), std::nullopt);
}

}  // namespace
}  // namespace orvane::scheduler
