#pragma once
// Carrying out what the engine asks of its store, the same way for every driver of a RaftCore:
// reading the start-up state, the storage steps of an output, and the entries of a call.

#include <vector>

#include "orvane/scheduler/raft_core.h"
#include "orvane/scheduler/raft_store.h"

namespace orvane::scheduler {

// Throws SchedulerError(Storage) when the log has a hole.
RaftInitialState load_initial_state(const RaftStore& store);

struct AppliedEntries {
  std::vector<Entry> entries;
  std::vector<RaftResponse> responses;  // one per entry
};

// The steps in their order. Throws SchedulerError(Storage) when a snapshot cannot be installed or
// committed entries are missing from the log; the engine cannot go on after that.
AppliedEntries execute_storage(RaftStore& store, std::vector<StorageOp> steps);

// The call's entries read from the log; none when the log no longer holds exactly them.
std::optional<AppendEntriesRequest> append_request(const RaftStore& store, const SendAppend& send);

}  // namespace orvane::scheduler
