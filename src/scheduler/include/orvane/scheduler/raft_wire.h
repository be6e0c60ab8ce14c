#pragma once
// The Raft calls as the engine makes and answers them, and their JSON bodies on the wire
// (compact, every key written, null for an absent value). Writers cannot fail; readers throw
// spec::ReadError with the strict reader's message.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/scheduler/raft_entry.h"
#include "orvane/scheduler/raft_ids.h"

namespace orvane::scheduler {

struct VoteRequest {
  Vote vote;
  std::optional<LogId> last_log_id;
  bool operator==(const VoteRequest&) const = default;
};

struct VoteResponse {
  Vote vote;
  bool vote_granted = false;
  std::optional<LogId> last_log_id;
  bool operator==(const VoteResponse&) const = default;
};

struct AppendEntriesRequest {
  Vote vote;
  std::optional<LogId> prev_log_id;
  std::vector<Entry> entries;
  std::optional<LogId> leader_commit;
  bool operator==(const AppendEntriesRequest&) const = default;
};

struct AppendEntriesResponse {
  enum class Kind : std::uint8_t { Success, PartialSuccess, Conflict, HigherVote };
  Kind kind = Kind::Success;
  std::optional<LogId> matching;  // PartialSuccess
  Vote vote;                      // HigherVote
  bool operator==(const AppendEntriesResponse&) const = default;

  static AppendEntriesResponse success() { return {}; }
  static AppendEntriesResponse conflict() { return {Kind::Conflict, {}, {}}; }
  static AppendEntriesResponse partial_success(std::optional<LogId> matching) {
    return {Kind::PartialSuccess, matching, {}};
  }
  static AppendEntriesResponse higher_vote(const Vote& vote) { return {Kind::HigherVote, {}, vote}; }
};

// A whole snapshot in one request. Its data carries no position of its own, so the metadata goes
// along as the member "meta" after the data; readers that do not know it skip it.
struct FullSnapshotRequest {
  Vote vote;
  SnapshotMeta meta;
  std::vector<std::uint8_t> data;
};

std::string vote_body(const VoteRequest& request);
std::string append_entries_body(const AppendEntriesRequest& request);
std::string full_snapshot_body(const Vote& vote, const SnapshotMeta& meta, std::span<const std::uint8_t> data);

VoteResponse read_vote_reply(std::string_view text);
// "Success" and "Conflict" also as {"Success": null}; anything else fails.
AppendEntriesResponse read_append_entries_reply(std::string_view text);
// The member's vote; other members are skipped.
Vote read_full_snapshot_reply(std::string_view text);

}  // namespace orvane::scheduler
