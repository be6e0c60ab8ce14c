/*
 * Moves Raft state between a RaftStore and the consensus engine. load_initial_state rebuilds the
 * vote, the applied state and the list of log ids and memberships at startup. execute_storage runs
 * a batch of storage steps in order and collects what was applied. append_request reads the
 * entries for one outgoing append. Log reads call read_entries with an exclusive end, in ranges of
 * at most kReadChunk entries, and a short or misnumbered read throws a Storage SchedulerError.
 */
#include "orvane/scheduler/raft_io.h"

#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

// Reads are made in chunks so that no single copy holds the log lock for long.
constexpr std::uint64_t kReadChunk = 64;

// [[noreturn]] lets callers use it as a one-line check with no return after it.
[[noreturn]] void hole(std::uint64_t index) {
  throw SchedulerError(SchedulerError::Kind::Storage, "log entry " + std::to_string(index) + " is missing");
}

}  // namespace

RaftInitialState load_initial_state(const RaftStore& store) {
  RaftInitialState initial;
  initial.vote = store.read_vote();
  const LogState log = store.log_state();
  std::tie(initial.last_applied, initial.applied_membership) = store.applied_state();
  initial.last_purged_log_id = log.last_purged_log_id;
  const std::uint64_t last = index_of(log.last_log_id);
  const RaftStore reader = store.log_reader();
  // Reads run from one past the last purged index up to the last index inclusive. With a purged
  // index of 0 and a last index of 130, the ranges are [1,65), [65,129) and [129,131).
  for (std::uint64_t from = index_of(log.last_purged_log_id) + 1; from <= last; from += kReadChunk) {
    const std::uint64_t end = std::min(last + 1, from + kReadChunk);
    const std::vector<Entry> chunk = reader.read_entries(from, end);
    // A short read reports the chunk's first index, not the exact index that is missing.
    if (chunk.size() != end - from) hole(from);
    for (const Entry& entry : chunk) {
      // The n-th element of a chunk that starts at from must carry index from + n, so a gap is
      // caught even when the count matches.
      if (entry.log_id.index != from + (&entry - chunk.data())) hole(from);
      initial.log_ids.push_back(entry.log_id);
      // Membership entries are also collected with their log id, in log order.
      if (const auto* membership = std::get_if<Membership>(&entry.payload)) {
        initial.log_memberships.push_back(StoredMembership{entry.log_id, *membership});
      }
    }
  }
  return initial;
}

AppliedEntries execute_storage(RaftStore& store, std::vector<StorageOp> steps) {
  AppliedEntries applied;
  // Steps run in the given order, so each step sees the effects of earlier ones, such as a
  // DeleteFrom before an AppendToLog. Each step is taken by non-const reference so its entries and
  // snapshot data can be moved into the store.
  for (StorageOp& step : steps) {
    std::visit(Overloaded{
                   [&](SaveVote& s) { store.save_vote(s.vote); },
                   [&](AppendToLog& s) { store.append(std::move(s.entries)); },
                   [&](DeleteFrom& s) { store.delete_conflicts_from(s.log_id); },
                   [&](PurgeUpto& s) { store.purge_upto(s.log_id); },
                   [&](InstallSnapshot& s) { store.install_snapshot(s.meta, std::move(s.data)); },
                   [&](ApplyCommitted& s) {
                     // Applies s.from through s.to.index inclusive, chunk by chunk, applying each
                     // chunk before the next is read.
                     for (std::uint64_t from = s.from; from <= s.to.index; from += kReadChunk) {
                       const std::uint64_t end = std::min(s.to.index + 1, from + kReadChunk);
                       std::vector<Entry> chunk = store.read_entries(from, end);
                       if (chunk.size() != end - from) hole(from);
                       // The chunk is applied before it is moved into applied.entries, and the
                       // responses are appended in the same order as the entries.
                       std::vector<RaftResponse> responses = store.apply_entries(chunk);
                       applied.entries.insert(applied.entries.end(), std::make_move_iterator(chunk.begin()),
                                              std::make_move_iterator(chunk.end()));
                       applied.responses.insert(applied.responses.end(), responses.begin(), responses.end());
                     }
                     // The last collected entry must equal s.to. If the range is empty, this
                     // compares against an entry applied by an earlier step in the batch, and
                     // fails if there is none.
                     if (applied.entries.empty() || applied.entries.back().log_id != s.to) hole(s.to.index);
                   },
               },
               step);
  }
  return applied;
}

std::optional<AppendEntriesRequest> append_request(const RaftStore& store, const SendAppend& send) {
  // Entries stay empty when [from, end) is empty; vote, prev_log_id and leader_commit are always
  // set.
  AppendEntriesRequest request{send.vote, send.prev_log_id, {}, send.leader_commit};
  if (send.end > send.from) {
    request.entries = store.read_entries(send.from, send.end);
    // When the range cannot be read whole or does not end at send.last, the caller gets no request
    // instead of an exception.
    if (request.entries.size() != send.end - send.from || request.entries.back().log_id != send.last) {
      return std::nullopt;
    }
  }
  return request;
}

}  // namespace orvane::scheduler
