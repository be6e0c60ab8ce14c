/*
 * Keeps a Raft node's log and state machine in memory. The log half holds entries keyed by index,
 * the saved vote and the last purged log id. The machine half holds the last applied log id, the
 * last membership and the cluster state. Each half sits in its own guarded data, and every method
 * works inside a single read or write of one half. Entries reach the machine only through
 * apply_entries, which takes entries the caller passes in. install_snapshot replaces the machine
 * half and leaves the log half as it is.
 */
#include "orvane/scheduler/raft_store.h"

#include <exception>
#include <map>
#include <string_view>

#include "orvane/core/guarded.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {

// Entries are keyed by their log index, so an index range is a map range and appending an index
// that is already held replaces that entry.
struct RaftStore::Log {
  struct Data {
    std::map<std::uint64_t, Entry> entries;
    std::optional<Vote> vote;
    std::optional<LogId> last_purged_log_id;
  };
  core::Guarded<Data> data;
};

struct RaftStore::Machine {
  struct Data {
    std::optional<LogId> last_applied_log;
    StoredMembership last_membership;
    ClusterState state;
  };
  core::Guarded<Data> data;
};

// Both halves start empty: no vote, no entries, nothing purged and nothing applied.
RaftStore::RaftStore() : log_(std::make_shared<Log>()), machine_(std::make_shared<Machine>()) {}

void RaftStore::save_vote(const Vote& vote) {
  log_->data.write([&](Log::Data& log) { log.vote = vote; });
}

std::optional<Vote> RaftStore::read_vote() const {
  return log_->data.read([](const Log::Data& log) { return log.vote; });
}

LogState RaftStore::log_state() const {
  return log_->data.read([](const Log::Data& log) {
    // Both ids start as the last purged id, so an empty log reports that id as its last. For
    // example, after purge_upto removes every entry up to index 5, last_log_id is still the id
    // with index 5; on a fresh store both are none.
    LogState state{log.last_purged_log_id, log.last_purged_log_id};
    if (!log.entries.empty()) state.last_log_id = log.entries.rbegin()->second.log_id;
    return state;
  });
}

// Half-open range: read_entries(3, 6) returns whichever of 3, 4 and 5 are present, and purged gaps
// are skipped rather than reported.
std::vector<Entry> RaftStore::read_entries(std::uint64_t start, std::uint64_t end) const {
  if (start >= end) return {};
  return log_->data.read([&](const Log::Data& log) {
    std::vector<Entry> out;
    for (auto at = log.entries.lower_bound(start); at != log.entries.end() && at->first < end; ++at) {
      out.push_back(at->second);
    }
    return out;
  });
}

// Closed range: (3, 5) returns 3, 4 and 5. A last of the largest uint64 still works here, where
// the half-open form could not express one past it.
std::vector<Entry> RaftStore::read_entries_inclusive(std::uint64_t first, std::uint64_t last) const {
  if (first > last) return {};
  return log_->data.read([&](const Log::Data& log) {
    std::vector<Entry> out;
    for (auto at = log.entries.lower_bound(first); at != log.entries.end() && at->first <= last; ++at) {
      out.push_back(at->second);
    }
    return out;
  });
}

void RaftStore::append(std::vector<Entry> entries) {
  log_->data.write([&](Log::Data& log) {
    for (Entry& entry : entries) {
      const std::uint64_t index = entry.log_id.index;
      // insert_or_assign makes a later entry at the same index overwrite the earlier one.
      log.entries.insert_or_assign(index, std::move(entry));
    }
  });
}

void RaftStore::delete_conflicts_from(const LogId& id) {
  // Erases the entry at id.index and every later one; only the index of id is used, not its term.
  log_->data.write([&](Log::Data& log) { log.entries.erase(log.entries.lower_bound(id.index), log.entries.end()); });
}

void RaftStore::purge_upto(const LogId& id) {
  log_->data.write([&](Log::Data& log) {
    // upper_bound makes the purge inclusive of id.index. last_purged_log_id is set even when no
    // entry was erased.
    log.entries.erase(log.entries.begin(), log.entries.upper_bound(id.index));
    log.last_purged_log_id = id;
  });
}

std::pair<std::optional<LogId>, StoredMembership> RaftStore::applied_state() const {
  return machine_->data.read([](const Machine::Data& m) { return std::pair{m.last_applied_log, m.last_membership}; });
}

// Returns one response per entry, in order. A request is applied to the cluster state and its
// response is kept. Any other payload answers ok, and a membership payload also becomes the stored
// membership under its log id. last_applied_log advances for every entry.
std::vector<RaftResponse> RaftStore::apply_entries(const std::vector<Entry>& entries) {
  return machine_->data.write([&](Machine::Data& m) {
    std::vector<RaftResponse> responses;
    responses.reserve(entries.size());
    for (const Entry& entry : entries) {
      m.last_applied_log = entry.log_id;
      if (const auto* request = std::get_if<RaftRequest>(&entry.payload)) {
        responses.push_back(m.state.apply(*request));
      } else {
        if (const auto* membership = std::get_if<Membership>(&entry.payload)) {
          m.last_membership = StoredMembership{entry.log_id, *membership};
        }
        responses.push_back(RaftResponse::ok());
      }
    }
    return responses;
  });
}

Snapshot RaftStore::build_snapshot() const {
  return machine_->data.read([](const Machine::Data& m) {
    Snapshot snapshot;
    const std::string text = m.state.serialize();
    snapshot.data.bytes.assign(text.begin(), text.end());
    // The snapshot id comes from the last applied id, so two builds with nothing applied between
    // them carry the same id.
    snapshot.meta = SnapshotMeta{m.last_applied_log, m.last_membership, snapshot_id_of(m.last_applied_log)};
    return snapshot;
  });
}

// The bytes are decoded before the machine is written, so a snapshot that cannot be read leaves
// the machine unchanged. In that case the decoding error is nested inside a Storage SchedulerError
// that names the snapshot id.
void RaftStore::install_snapshot(const SnapshotMeta& meta, SnapshotBuffer data) {
  ClusterState state;
  try {
    const std::string_view text(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size());
    state = ClusterState::deserialize(text);
  } catch (const std::exception&) {
    std::throw_with_nested(SchedulerError(SchedulerError::Kind::Storage, "cannot read snapshot " + meta.snapshot_id));
  }
  data.bytes = {};
  machine_->data.write([&](Machine::Data& m) {
    m.last_applied_log = meta.last_log_id;
    m.last_membership = meta.last_membership;
    m.state = std::move(state);
  });
}

// Returns a copy of the state taken inside the read.
ClusterState RaftStore::cluster_state() const {
  return machine_->data.read([](const Machine::Data& m) { return m.state; });
}

}  // namespace orvane::scheduler
