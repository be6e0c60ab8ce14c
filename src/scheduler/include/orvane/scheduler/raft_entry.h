#pragma once
// What the log holds (entries) and what a snapshot carries (metadata and data). Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/scheduler/cluster_state.h"
#include "orvane/scheduler/raft_ids.h"

namespace orvane::scheduler {

struct BlankPayload {
  bool operator==(const BlankPayload&) const = default;
};
using EntryPayload = std::variant<BlankPayload, RaftRequest, Membership>;

struct Entry {
  LogId log_id;
  EntryPayload payload;
  bool operator==(const Entry&) const = default;
};

struct LogState {
  std::optional<LogId> last_purged_log_id;
  std::optional<LogId> last_log_id;
  bool operator==(const LogState&) const = default;
};

struct SnapshotMeta {
  std::optional<LogId> last_log_id;
  StoredMembership last_membership;
  std::string snapshot_id;
  bool operator==(const SnapshotMeta&) const = default;
};

// "T{term}-N{node}-{index}", or "0-0" when nothing was applied.
std::string snapshot_id_of(const std::optional<LogId>& last_log_id);

// A snapshot's data on its way between the store and the engine, with a read/write position.
struct SnapshotBuffer {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
};

struct Snapshot {
  SnapshotMeta meta;
  SnapshotBuffer data;
};

}  // namespace orvane::scheduler
