#pragma once
// The in-memory storage of one member's Raft instance: the log part (entries by index, the saved
// vote, the last purged log id) and the state-machine part (last applied log id, last membership,
// the ClusterState). A RaftStore is a cheap handle: copies (log readers, snapshot builders) share
// both parts. Each part has its own lock, held only inside one call and never across a suspension;
// no call holds both, so there is no lock order. Thread-safe. Nothing is ever written to disk.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "orvane/scheduler/cluster_state.h"
#include "orvane/scheduler/raft_entry.h"
#include "orvane/scheduler/raft_ids.h"

namespace orvane::scheduler {

class RaftStore {
 public:
  // Empty: no entries, no vote, nothing purged or applied, an empty ClusterState.
  RaftStore();

  // ---- Log part; no call fails ----
  void save_vote(const Vote& vote);
  std::optional<Vote> read_vote() const;
  // The last log id is that of the highest entry or, in an empty log, the last purged id: a
  // log purged up to P still ends at P.
  LogState log_state() const;
  RaftStore log_reader() const { return *this; }
  // Copies of the entries in [start, end), ascending; missing indexes are simply absent.
  std::vector<Entry> read_entries(std::uint64_t start, std::uint64_t end) const;
  // The same for [first, last].
  std::vector<Entry> read_entries_inclusive(std::uint64_t first, std::uint64_t last) const;
  // Each entry goes under its own index, replacing any entry there.
  void append(std::vector<Entry> entries);
  // Removes the entry at the id's index and every one after it.
  void delete_conflicts_from(const LogId& id);
  // Removes the entry at the id's index and every one before it, and records the id as purged.
  void purge_upto(const LogId& id);

  // ---- State-machine part ----
  std::pair<std::optional<LogId>, StoredMembership> applied_state() const;
  // One response per entry, in order; every entry is applied, whatever its index.
  std::vector<RaftResponse> apply_entries(const std::vector<Entry>& entries);
  RaftStore snapshot_builder() const { return *this; }
  // The store keeps no snapshot: always none.
  std::optional<Snapshot> current_snapshot() const { return std::nullopt; }
  // The state as JSON with the metadata of the same moment; data at position 0.
  Snapshot build_snapshot() const;
  SnapshotBuffer begin_receiving_snapshot() const { return {}; }
  // Decodes every byte of the buffer, whatever its position, then replaces the position, the
  // membership and the state together. Throws SchedulerError(Storage), the reader's error nested,
  // and then changes nothing.
  void install_snapshot(const SnapshotMeta& meta, SnapshotBuffer data);
  // A copy of the replicated state.
  ClusterState cluster_state() const;

 private:
  struct Log;
  struct Machine;
  std::shared_ptr<Log> log_;
  std::shared_ptr<Machine> machine_;
};

}  // namespace orvane::scheduler
