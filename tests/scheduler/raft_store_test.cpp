/*
 * Exercises the scheduler's Raft storage through its public calls: the vote and log half (saving,
 * appending, ranged reads, conflict deletion, purging), the state-machine half that applies
 * entries and reports applied state, and the snapshot build and install path, plus the text of
 * SchedulerError. The helpers build log ids whose leader part pairs the term with node 1, so id(4,
 * 2) and id(4) differ only by term. Several tests rely on a reader from log_reader seeing later
 * writes to its store, and on a failed snapshot install leaving all state as it was.
 */
#include "orvane/scheduler/raft_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/scheduler/scheduler_error.h"
#include "orvane/spec/read_error.h"

namespace orvane::scheduler {
namespace {

LogId id(std::uint64_t index, std::uint64_t term = 1) { return LogId{{term, 1}, index}; }
Entry blank(std::uint64_t index, std::uint64_t term = 1) { return Entry{id(index, term), BlankPayload{}}; }
Entry normal(std::uint64_t index, RaftRequest request) { return Entry{id(index), std::move(request)}; }

// Reduces entries to their indexes so range checks compare plain numbers and ignore payloads.
std::vector<std::uint64_t> indexes(const std::vector<Entry>& entries) {
  std::vector<std::uint64_t> out;
  for (const Entry& e : entries) out.push_back(e.log_id.index);
  return out;
}

// A default store has no vote, a default log state, no applied id and no snapshot, and any range
// read from its empty log yields nothing.
TEST(RaftStoreLog, StartsEmpty) {
  const RaftStore store;
  EXPECT_FALSE(store.read_vote());
  EXPECT_EQ(store.log_state(), LogState{});
  EXPECT_TRUE(store.read_entries(0, 100).empty());
  EXPECT_FALSE(store.applied_state().first);
  EXPECT_EQ(store.applied_state().second, StoredMembership{});
  EXPECT_EQ(store.cluster_state(), ClusterState{});
  EXPECT_FALSE(store.current_snapshot());
}

// The store keeps whatever vote was saved last even when its term is lower, so ordering votes by
// term is left to the caller.
TEST(RaftStoreLog, SavesTheLastVoteWhateverItsTerm) {
  RaftStore store;
  store.save_vote(Vote{{5, 2}, true});
  store.save_vote(Vote{{3, 1}, false});
  EXPECT_EQ(store.read_vote(), (Vote{{3, 1}, false}));
}

TEST(RaftStoreLog, ReadsRangesAndReplacesEntriesAtAnIndex) {
  RaftStore store;
  // The reader is taken before anything is appended yet sees both the append and the later
  // replacement, so it shares the log with store instead of holding its own copy.
  const RaftStore reader = store.log_reader();
  store.append({blank(3), blank(4), blank(5), blank(6), blank(7), blank(8), blank(9), blank(10)});
  // read_entries is half-open, so 5 to 8 gives 5, 6 and 7, while read_entries_inclusive keeps its
  // upper bound; an empty or inverted range and an index past the end give nothing.
  EXPECT_EQ(indexes(reader.read_entries(5, 8)), (std::vector<std::uint64_t>{5, 6, 7}));
  EXPECT_EQ(indexes(reader.read_entries_inclusive(7, 7)), (std::vector<std::uint64_t>{7}));
  EXPECT_TRUE(reader.read_entries_inclusive(11, 11).empty());
  EXPECT_TRUE(reader.read_entries(5, 5).empty());
  EXPECT_TRUE(reader.read_entries(9, 2).empty());
  // Reading leaves the log as it was, so two identical reads compare equal.
  EXPECT_EQ(reader.read_entries(1, 20), reader.read_entries(1, 20));
  EXPECT_EQ(store.log_state().last_log_id, id(10));
  // Appending at an index already held replaces that entry: index 4 now carries term 2.
  store.append({blank(4, 2)});
  EXPECT_EQ(reader.read_entries_inclusive(4, 4).front().log_id, id(4, 2));
}

TEST(RaftStoreLog, DeletesFromAndPurgesUpTo) {
  RaftStore store;
  store.save_vote(Vote{{1, 1}, true});
  store.append({blank(1), blank(2), blank(3)});
  // Deleting from an index past the end removes nothing; deleting from 2 drops 2 and 3, keeps 1,
  // and leaves the saved vote alone.
  store.delete_conflicts_from(id(10));
  EXPECT_EQ(indexes(store.read_entries(0, 10)), (std::vector<std::uint64_t>{1, 2, 3}));
  store.delete_conflicts_from(id(2));
  EXPECT_EQ(indexes(store.read_entries(0, 10)), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(store.read_vote(), (Vote{{1, 1}, true}));

  store.append({blank(2), blank(3)});
  // Purging up to 2 removes 1 and 2 inclusive, and the log state then pairs the purged id with the
  // last remaining id, 3.
  store.purge_upto(id(2));
  EXPECT_EQ(indexes(store.read_entries(0, 10)), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(store.log_state(), (LogState{id(2), id(3)}));
  // A log purged past its end still ends at the purged id.
  store.purge_upto(id(7));
  EXPECT_TRUE(store.read_entries(0, 10).empty());
  EXPECT_EQ(store.log_state(), (LogState{id(7), id(7)}));
  // Purging a store with an empty log records the purged id as both ends of the log.
  RaftStore empty;
  empty.purge_upto(id(4));
  EXPECT_EQ(empty.log_state(), (LogState{id(4), id(4)}));
}

// Each entry yields one response in order; the update for an unknown service fails with a message
// but does not stop the entries after it, and the membership entry becomes the applied membership
// under its own id.
TEST(RaftStoreMachine, AppliesEveryEntryInOrderAndAnswersEach) {
  RaftStore store;
  const Membership membership{{{1, 2}}, {{1, {"a"}}, {2, {"b"}}}};
  EXPECT_TRUE(store.apply_entries({}).empty());
  const std::vector<RaftResponse> responses = store.apply_entries({
      blank(1),
      normal(2, UpdateServiceAssignment{"ghost", {1}}),
      normal(3, UpdateServiceState{"web", {}}),
      Entry{id(4), membership},
  });
  EXPECT_EQ(responses, (std::vector<RaftResponse>{RaftResponse::ok(), RaftResponse::failure("Service not found: ghost"),
                                                  RaftResponse::ok(), RaftResponse::ok()}));
  EXPECT_EQ(store.applied_state().first, id(4));
  EXPECT_EQ(store.applied_state().second, (StoredMembership{id(4), membership}));
  // The applied id and membership are held by the store apart from the cluster state, whose own
  // fields for them stay empty.
  EXPECT_TRUE(store.cluster_state().services.contains("web"));
  EXPECT_FALSE(store.cluster_state().last_applied_log);
  EXPECT_EQ(store.cluster_state().last_membership, StoredMembership{});
  // Applying an older entry moves the applied id back to it, so applied indexes are not kept
  // increasing here.
  store.apply_entries({blank(2)});
  EXPECT_EQ(store.applied_state().first, id(2));
}

TEST(RaftSnapshots, BuildsTheStateWithTheMetadataOfTheSameMoment) {
  RaftStore store;
  // A store that applied nothing snapshots to default ids, the id text 0-0, and the serialized
  // default cluster state as data.
  Snapshot empty = store.snapshot_builder().build_snapshot();
  EXPECT_EQ(empty.meta, (SnapshotMeta{{}, {}, "0-0"}));
  EXPECT_EQ(std::string(empty.data.bytes.begin(), empty.data.bytes.end()), ClusterState{}.serialize());

  const Membership membership{{{1}}, {{1, {"a"}}}};
  store.apply_entries({Entry{id(5), membership}, Entry{LogId{{3, 1}, 42}, UpdateServiceState{"web", {}}}});
  Snapshot built = store.snapshot_builder().build_snapshot();
  // The snapshot id is built from the last applied id as term, node and index, so LogId{{3, 1},
  // 42} gives T3-N1-42, while the membership is the one applied at index 5.
  EXPECT_EQ(built.meta, (SnapshotMeta{LogId{{3, 1}, 42}, {id(5), membership}, "T3-N1-42"}));
  EXPECT_EQ(built.data.position, 0u);
  // The serialized data carries no applied id; that lives only in the metadata.
  EXPECT_FALSE(ClusterState::deserialize(std::string(built.data.bytes.begin(), built.data.bytes.end())).last_applied_log);

  RaftStore other;
  other.apply_entries({normal(1, UpdateServiceState{"gone", {}})});
  built.data.position = 7;  // the whole buffer is decoded whatever its position
  // Installing replaces the whole state, so the earlier service gone disappears, the applied id
  // comes from the metadata, later builds reuse the installed snapshot id, and no current snapshot
  // is kept.
  other.install_snapshot(built.meta, std::move(built.data));
  EXPECT_EQ(other.cluster_state().services.size(), 1u);
  EXPECT_TRUE(other.cluster_state().services.contains("web"));
  EXPECT_EQ(other.applied_state().first, (LogId{{3, 1}, 42}));
  EXPECT_EQ(other.snapshot_builder().build_snapshot().meta.snapshot_id, "T3-N1-42");
  EXPECT_FALSE(other.current_snapshot());
}

TEST(RaftSnapshots, AnUnreadableSnapshotChangesNothing) {
  RaftStore store;
  store.apply_entries({normal(1, UpdateServiceState{"web", {}})});
  // Refused in turn: an empty buffer, a record that fails to read, and valid state followed by
  // stray text.
  for (const std::string data : {std::string(), std::string(R"({"last_membership":{"membership":{"configs":[],"nodes":{}}},"nodes":{},"scale_events":[]})"),
                                 ClusterState{}.serialize() + "x"}) {
    SCOPED_TRACE(data);
    try {
      store.install_snapshot(SnapshotMeta{LogId{{9, 9}, 9}, {}, "T9-N9-9"},
                             SnapshotBuffer{std::vector<std::uint8_t>(data.begin(), data.end()), 0});
      ADD_FAILURE() << "installed";
    } catch (const SchedulerError& e) {
      EXPECT_EQ(e.kind(), SchedulerError::Kind::Storage);
      EXPECT_STREQ(e.what(), "Storage error: cannot read snapshot T9-N9-9");
      EXPECT_THROW(std::rethrow_if_nested(e), spec::ReadError);
    }
    // After each refusal the earlier applied id and services are still in place.
    EXPECT_EQ(store.applied_state().first, id(1));
    EXPECT_TRUE(store.cluster_state().services.contains("web"));
  }
  // Trailing whitespace after valid state is accepted, and default metadata clears the applied id.
  const std::string ok = ClusterState{}.serialize() + " \n";
  store.install_snapshot(SnapshotMeta{}, SnapshotBuffer{std::vector<std::uint8_t>(ok.begin(), ok.end()), 0});
  EXPECT_FALSE(store.applied_state().first);
  EXPECT_TRUE(store.cluster_state().services.empty());
}

TEST(SchedulerError, ShowsItsKindAndDetail) {
  // what() puts the kind's wording before the detail, while debug_text shows the kind's name with
  // the detail quoted and its inner quotes escaped.
  const SchedulerError error(SchedulerError::Kind::InvalidConfig, "Invalid Raft config: \"x\"");
  EXPECT_STREQ(error.what(), "Invalid configuration: Invalid Raft config: \"x\"");
  EXPECT_EQ(debug_text(error), R"(InvalidConfig("Invalid Raft config: \"x\""))");
}

}  // namespace
}  // namespace orvane::scheduler
