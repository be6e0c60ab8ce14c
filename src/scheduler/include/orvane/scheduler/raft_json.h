#pragma once
// The JSON forms of the engine's records, as written into snapshots and Raft request bodies:
// compact objects with every key in declared order, null for an absent value, node ids as decimal
// member names in ascending order. The records with a description (raft_readers.h) are written by
// it; the two below are externally tagged (the variant's name is the one member's name), a form the
// descriptions do not give. Writers cannot fail.

#include "orvane/scheduler/cluster_state.h"
#include "orvane/scheduler/raft_entry.h"
#include "orvane/spec/record_writer.h"

namespace orvane::scheduler {

// {"UpdateServiceState": {...}} and so on.
void write_value(spec::ValueWriter& writer, const RaftRequest& request);
// The payload is "Blank", {"Normal": request} or {"Membership": membership}.
void write_value(spec::ValueWriter& writer, const Entry& entry);

}  // namespace orvane::scheduler
