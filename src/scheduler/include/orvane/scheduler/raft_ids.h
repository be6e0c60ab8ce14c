#pragma once
// The consensus engine's identifiers: who led (leader id), where an entry sits (log id), whom a
// member backs (vote), and which members vote (membership). Plain values; their JSON forms are in
// raft_json.h.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::scheduler {

using NodeId = std::uint64_t;

struct LeaderId {
  std::uint64_t term = 0;
  NodeId node_id = 0;
  bool operator==(const LeaderId&) const = default;
};

// One leader per term, so term and index order log ids; the node id only tells them apart.
struct LogId {
  LeaderId leader_id;
  std::uint64_t index = 0;
  bool operator==(const LogId&) const = default;
};

// (term, index): the order in which a candidate's log is compared with a voter's.
inline bool log_before(const LogId& a, const LogId& b) {
  return a.leader_id.term != b.leader_id.term ? a.leader_id.term < b.leader_id.term : a.index < b.index;
}
// An absent log id comes before every present one.
inline bool log_before(const std::optional<LogId>& a, const std::optional<LogId>& b) {
  if (!b) return false;
  return !a || log_before(*a, *b);
}
inline std::uint64_t index_of(const std::optional<LogId>& id) { return id ? id->index : 0; }

// The member a node backs in a term; committed once that member is known to lead the term.
struct Vote {
  LeaderId leader_id;
  bool committed = false;
  bool operator==(const Vote&) const = default;
  std::uint64_t term() const { return leader_id.term; }
  NodeId node_id() const { return leader_id.node_id; }
};

struct BasicNode {
  std::string addr;
  bool operator==(const BasicNode&) const = default;
};

// Voter sets (two during a joint change; one otherwise) and every member's Raft address.
struct Membership {
  std::vector<std::set<NodeId>> configs;
  std::map<NodeId, BasicNode> nodes;
  bool operator==(const Membership&) const = default;

  std::set<NodeId> voters() const;
  bool is_voter(NodeId id) const;
  // A majority of every voter set holds the predicate.
  template <class Holds>
  bool has_quorum(Holds&& holds) const {
    if (configs.empty()) return false;
    for (const std::set<NodeId>& config : configs) {
      std::size_t count = 0;
      for (NodeId id : config) count += holds(id) ? 1 : 0;
      if (count * 2 <= config.size()) return false;
    }
    return true;
  }
};

struct StoredMembership {
  std::optional<LogId> log_id;
  Membership membership;
  bool operator==(const StoredMembership&) const = default;
};

}  // namespace orvane::scheduler
