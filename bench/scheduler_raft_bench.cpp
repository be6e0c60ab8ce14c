// The Raft engine's cost per committed write: three members on an instant in-process network
// (engine and store alone), and one member on the real coordinator.

#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <vector>

#include "orvane/core/async_runtime.h"
#include "orvane/scheduler/raft_coordinator.h"
#include "orvane/scheduler/raft_core.h"
#include "orvane/scheduler/raft_io.h"

namespace orvane::scheduler {
namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

// Three members whose calls are answered at once, in order.
class InstantCluster {
 public:
  InstantCluster() {
    Membership membership{{{1, 2, 3}}, {{1, {"a"}}, {2, {"b"}}, {3, {"c"}}}};
    for (NodeId id = 1; id <= 3; ++id) {
      members_.push_back(std::make_unique<Member>(id));
      members_.back()->core.initialize(membership);
    }
    members_[0]->core.tick(1000);  // member 1 times out first and wins
    drain();
  }
  // One write on the leader until it is applied there; the number of steps it took.
  std::uint64_t write(RaftRequest request) {
    Member& leader = *members_[0];
    const LogId id = *leader.core.propose(std::move(request));
    std::uint64_t steps = 1;
    while (index_of(leader.core.applied()) < id.index) steps += drain_once();
    return steps;
  }

 private:
  struct Member {
    explicit Member(NodeId id) : core(id, RaftCoreConfig{}, load_initial_state(store), id, true, 0) {}
    RaftStore store;
    RaftCore core;
  };
  struct Delivery {
    NodeId from;
    RaftMessage message;
  };

  void flush(NodeId id) {
    Member& m = *members_[id - 1];
    RaftOutput out = m.core.take_output();
    execute_storage(m.store, std::move(out.storage));
    for (RaftMessage& message : out.messages) queue_.push_back({id, std::move(message)});
    if (out.purge) m.store.purge_upto(*out.purge);
  }
  void drain() {
    for (NodeId id = 1; id <= 3; ++id) flush(id);
    while (drain_once() > 0) {
    }
  }
  std::uint64_t drain_once() {
    std::uint64_t steps = 0;
    for (NodeId id = 1; id <= 3; ++id) flush(id);
    while (!queue_.empty()) {
      Delivery d = std::move(queue_.front());
      queue_.pop_front();
      ++steps;
      std::visit(Overloaded{
                     [&](SendVote& s) {
                       members_[s.to - 1]->core.receive_vote(s.call, s.request);
                       reply_to_[s.to].push_back({d.from, s.call});
                       flush(s.to);
                     },
                     [&](SendAppend& s) {
                       members_[s.to - 1]->core.receive_append(s.call, *append_request(members_[d.from - 1]->store, s));
                       reply_to_[s.to].push_back({d.from, s.call});
                       flush(s.to);
                     },
                     [&](SendSnapshot&) {},
                     [&](ReplyVote& r) {
                       const NodeId caller = take_caller(d.from, r.token);
                       members_[caller - 1]->core.vote_result(d.from, r.token, r.response);
                       flush(caller);
                     },
                     [&](ReplyAppend& r) {
                       const NodeId caller = take_caller(d.from, r.token);
                       members_[caller - 1]->core.append_result(d.from, r.token, r.response);
                       flush(caller);
                     },
                     [&](ReplySnapshot&) {},
                 },
                 d.message);
    }
    return steps;
  }
  // The token of a received call is its call id; the caller is remembered per receiver.
  NodeId take_caller(NodeId receiver, std::uint64_t call) {
    auto& pending = reply_to_[receiver];
    for (auto at = pending.begin(); at != pending.end(); ++at) {
      if (at->second == call) {
        const NodeId caller = at->first;
        pending.erase(at);
        return caller;
      }
    }
    return 0;
  }

  std::vector<std::unique_ptr<Member>> members_;
  std::deque<Delivery> queue_;
  std::map<NodeId, std::vector<std::pair<NodeId, std::uint64_t>>> reply_to_;
};

// Writes per second and engine steps (calls and answers) per commit, three members.
void BM_RaftCommitThreeMembersInstantNetwork(benchmark::State& state) {
  InstantCluster cluster;
  std::uint64_t steps = 0;
  std::uint64_t writes = 0;
  for (auto _ : state) {
    steps += cluster.write(RecordScaleEvent{"web", 1, 2, "bench", writes});
    ++writes;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(writes));
  state.counters["steps_per_commit"] = static_cast<double>(steps) / static_cast<double>(writes);
  state.counters["us_per_commit"] =
      benchmark::Counter(static_cast<double>(writes) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RaftCommitThreeMembersInstantNetwork);

boost::asio::awaitable<void> write_many(RaftCoordinator* coordinator, int count) {
  for (int i = 0; i < count; ++i) {
    // A named value: g++ 12 destroys a temporary argument of a co_await expression twice.
    RaftRequest request = RecordScaleEvent{"web", 1, 2, "bench", static_cast<std::uint64_t>(i)};
    co_await coordinator->client_write(std::move(request));
  }
}

// 10,000 RecordScaleEvent writes through one bootstrapped coordinator, each awaited until applied;
// the target is an engine overhead under 20 us per committed entry.
void BM_RaftCoordinatorTenThousandWrites(benchmark::State& state) {
  core::AsyncRuntime runtime(2);
  RaftConfig config;
  config.address = "127.0.0.1:9000";
  RaftCoordinator coordinator(config, runtime.io().get_executor(), runtime.blocking().get_executor());
  runtime.block_on(coordinator.bootstrap());
  constexpr int kWrites = 10'000;
  for (auto _ : state) runtime.block_on(write_many(&coordinator, kWrites));
  state.SetItemsProcessed(state.iterations() * kWrites);
  state.counters["us_per_entry"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWrites * 1e-6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["target_us_per_entry"] = 20;
}
BENCHMARK(BM_RaftCoordinatorTenThousandWrites)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace orvane::scheduler
