/*
 * Runs a RaftCore state machine on an asio strand and carries out what it asks for: storage
 * writes, outgoing RPCs and timer waits. Outside calls such as bootstrap and client_write post
 * onto the strand, drive the core, then call flush. flush runs the queued storage operations,
 * completes writers whose entries were applied, spawns an RPC coroutine per outgoing message,
 * purges, publishes a status copy and rearms the timer if needed. Each RPC coroutine feeds its
 * result back into the core and flushes again, while one timer coroutine sleeps until the core's
 * next deadline and ticks it. Stopping fails every waiting write, and status is the only state
 * read off the strand.
 */
#include "orvane/scheduler/raft_coordinator.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <random>

#include "orvane/core/blocking.h"
#include "orvane/core/guarded.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"
#include "orvane/scheduler/raft_io.h"
#include "orvane/scheduler/raft_network.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {

namespace asio = boost::asio;
namespace obs = orvane::observability;

namespace {

constexpr std::string_view kTarget = "scheduler::raft";

// Completes a waiting task on its own executor; copyable, so it can wait in a map.
using WriteDone = std::function<void(std::exception_ptr, RaftResponse)>;

// The handler is moved into a shared_ptr so the returned std::function stays copyable even for a
// move-only handler. Calling it posts the handler onto the handler's own associated executor, so
// the awaiting coroutine resumes there and not inside the strand.
template <class Handler>
WriteDone write_done(Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  return [shared](std::exception_ptr failure, RaftResponse response) {
    auto executor = asio::get_associated_executor(*shared);
    asio::post(executor, [shared, failure, response = std::move(response)]() mutable {
      std::move (*shared)(failure, std::move(response));
    });
  };
}

// Merges several lambdas into one visitor so std::visit can dispatch on each alternative of a
// variant.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

// Wraps the detail as a Raft-kind SchedulerError inside an exception_ptr, the form every
// completion handler here takes.
std::exception_ptr raft_error(std::string detail) {
  return std::make_exception_ptr(SchedulerError(SchedulerError::Kind::Raft, std::move(detail)));
}

RaftCoreConfig core_config(const RaftConfig& config) {
  RaftCoreConfig core;
  core.heartbeat_interval_ms = config.heartbeat_interval_ms;
  core.election_timeout_min_ms = config.election_timeout_min_ms;
  core.election_timeout_max_ms = config.election_timeout_max_ms;
  // An append that takes longer than a follower waits for its leader is no longer worth waiting for.
  core.append_deadline_ms = config.election_timeout_min_ms;
  // Snapshots get the RPC timeout plus one second; for example, rpc_timeout_ms 2000 gives a 3000
  // ms deadline.
  core.snapshot_deadline_ms = config.rpc_timeout_ms + 1000;
  return core;
}

// Checks every text field the request variant carries; DeregisterNode has none, so it always
// passes. client_write refuses a request that fails this before anything reaches the log.
bool texts_are_utf8(const RaftRequest& request) {
  return std::visit(Overloaded{
                        [](const UpdateServiceState& r) { return core::is_utf8(r.service_name); },
                        [](const RecordScaleEvent& r) { return core::is_utf8(r.service_name) && core::is_utf8(r.reason); },
                        [](const RegisterNode& r) { return core::is_utf8(r.address); },
                        [](const DeregisterNode&) { return true; },
                        [](const UpdateServiceAssignment& r) { return core::is_utf8(r.service_name); },
                    },
                    request);
}

}  // namespace

// Everything below runs on the strand, except status(), which is guarded.
struct RaftCoordinator::Engine : std::enable_shared_from_this<RaftCoordinator::Engine> {
  // One pending client_write: the exact LogId its entry was proposed under, and the completion to
  // call once that index is applied or fails.
  struct Waiter {
    LogId log_id;
    WriteDone done;
  };

  // The member order matters: store is declared before core, so it is ready when
  // load_initial_state reads it in this list, and strand comes before timer. The core starts at
  // time 0, matching now_ms, and in rejoining mode, so it will not campaign until its probes are
  // answered.
  Engine(const RaftConfig& config, asio::any_io_executor executor, asio::thread_pool::executor_type blocking,
         RaftHttpTransport network)
      : strand(asio::make_strand(std::move(executor))),
        pool(blocking),
        transport(std::move(network)),
        timer(strand),
        started(std::chrono::steady_clock::now()),
        core(config.node_id, core_config(config), load_initial_state(store), std::random_device{}(), true, 0) {}

  // Milliseconds since construction, the same base the core's time and run_timer's expiry use.
  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  }

  static void complete(Waiter waiter, std::exception_ptr failure, RaftResponse response) {
    waiter.done(failure, std::move(response));
  }

  // Runs only once; cancelling the timer wakes run_timer so it sees stopped and exits, and each
  // waiting writer gets the reason.
  void stop(std::exception_ptr reason) {
    if (stopped) return;
    stopped = true;
    timer.cancel();
    for (auto& [index, waiter] : waiters) complete(std::move(waiter), reason, {});
    waiters.clear();
  }

  // The order matters: storage runs first because append_request reads the entries from the store,
  // so they must be written before messages go out. The purge comes after the sends, whose
  // requests have by then been built.
  void flush() {
    if (stopped) return;
    RaftOutput out = core.take_output();
    AppliedEntries applied;
    try {
      // A storage failure stops the engine for good, and that same exception is handed to every
      // waiting writer.
      applied = execute_storage(store, std::move(out.storage));
    } catch (const std::exception& e) {
      obs::error(kTarget, "Raft engine stopped", {{"error", e.what()}});
      stop(std::current_exception());
      return;
    }
    for (std::size_t i = 0; i < applied.entries.size(); ++i) {
      // Waiters are keyed by index only, so an applied entry at that index with another LogId
      // means a different leader's entry took its place. For example, a waiter for term 3 at index
      // 7 fails if index 7 is applied with term 4.
      auto found = waiters.find(applied.entries[i].log_id.index);
      if (found == waiters.end()) continue;
      Waiter waiter = std::move(found->second);
      waiters.erase(found);
      if (waiter.log_id == applied.entries[i].log_id) {
        complete(std::move(waiter), nullptr, applied.responses[i]);
      } else {
        complete(std::move(waiter), raft_error("the write was replaced by another leader's entry"), {});
      }
    }
    for (RaftMessage& message : out.messages) send(std::move(message));
    if (out.purge) store.purge_upto(*out.purge);
    // Published on every flush so status() can read a consistent copy without touching the strand.
    status.write([&](RaftStatus& s) {
      s = RaftStatus{core.role(), core.vote().term(), core.leader(), core.committed(), core.applied(), core.last_log_id()};
    });
    // If the core now needs to wake sooner than the timer is set for, for example at 200 ms while
    // armed is 500 ms, cancelling wakes run_timer so it rearms for the earlier time.
    if (core.next_deadline() < armed) timer.cancel();
  }

  // The peer address comes from the current membership; an id that is not in it gets a default
  // BasicNode.
  RaftPeerClient client_for(NodeId id) const {
    const auto& nodes = core.membership().membership.nodes;
    auto found = nodes.find(id);
    return transport.new_client(id, found != nodes.end() ? found->second : BasicNode{});
  }

  void send(RaftMessage message);

  RaftStore store;
  asio::strand<asio::any_io_executor> strand;
  asio::thread_pool::executor_type pool;
  RaftHttpTransport transport;
  asio::steady_timer timer;
  std::chrono::steady_clock::time_point started;
  RaftCore core;
  // All ones means no wait is pending, so flush never cancels a timer that is not waiting.
  std::uint64_t armed = ~std::uint64_t{0};
  bool stopped = false;
  // Keyed by log index, so a second write at an index that is already waiting cannot be added.
  std::map<std::uint64_t, Waiter> waiters;
  core::Guarded<RaftStatus> status;
};

namespace {

using Engine = RaftCoordinator::Engine;

// The wait result is ignored, so both expiry and cancellation lead to a tick or a rearm; the core
// compares times itself. The shared_ptr keeps the engine alive for as long as the loop runs.
asio::awaitable<void> run_timer(std::shared_ptr<Engine> engine) {
  while (!engine->stopped) {
    engine->armed = engine->core.next_deadline();
    engine->timer.expires_at(engine->started + std::chrono::milliseconds(engine->armed));
    boost::system::error_code ignored;
    co_await engine->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (engine->stopped) break;
    // Cleared before the tick so the flush inside does not cancel the timer that has just fired.
    engine->armed = ~std::uint64_t{0};
    engine->core.tick(engine->now_ms());
    engine->flush();
  }
}

// The core also receives its rejoin probes through vote_result, since they go out as vote calls.
asio::awaitable<void> call_vote(std::shared_ptr<Engine> engine, RaftPeerClient client, SendVote send) {
  RpcResult<VoteResponse> result = co_await client.vote(send.request);
  // Once the engine has stopped, late results never reach the core.
  if (engine->stopped) co_return;
  if (auto* response = std::get_if<VoteResponse>(&result)) {
    engine->core.vote_result(send.to, send.call, *response);
  } else {
    obs::debug(kTarget, "Vote RPC failed", {{"target", client.target()}, {"error", std::get<Unreachable>(result).message}});
    // A transport failure is reported to the core as CallFailed, so the core decides whether to
    // retry.
    engine->core.vote_result(send.to, send.call, CallFailed{});
  }
  engine->flush();
}

asio::awaitable<void> call_append(std::shared_ptr<Engine> engine, RaftPeerClient client, SendAppend send,
                                  AppendEntriesRequest request) {
  RpcResult<AppendEntriesResponse> result = co_await client.append_entries(std::move(request));
  if (engine->stopped) co_return;
  if (auto* response = std::get_if<AppendEntriesResponse>(&result)) {
    engine->core.append_result(send.to, send.call, *response);
  } else {
    obs::debug(kTarget, "Append entries RPC failed",
               {{"target", client.target()}, {"error", std::get<Unreachable>(result).message}});
    engine->core.append_result(send.to, send.call, CallFailed{});
  }
  engine->flush();
}

// Function object run on the blocking pool; it carries its own RaftStore from snapshot_builder so
// the build does not need the strand.
struct BuildSnapshot {
  RaftStore builder;
  Snapshot operator()() const { return builder.build_snapshot(); }
};

asio::awaitable<void> call_snapshot(std::shared_ptr<Engine> engine, RaftPeerClient client, SendSnapshot send) {
  Snapshot snapshot = co_await core::run_blocking(engine->pool, BuildSnapshot{engine->store.snapshot_builder()});
  // Taken before the snapshot is moved into the RPC, so the core learns which log id was shipped.
  const std::optional<LogId> sent = snapshot.meta.last_log_id;
  RpcResult<Vote> result = co_await client.full_snapshot(send.vote, std::move(snapshot));
  if (engine->stopped) co_return;
  if (auto* vote = std::get_if<Vote>(&result)) {
    engine->core.snapshot_result(send.to, send.call, sent, *vote);
  } else {
    obs::debug(kTarget, "Full snapshot RPC failed",
               {{"target", client.target()}, {"error", std::get<Unreachable>(result).message}});
    engine->core.snapshot_result(send.to, send.call, sent, CallFailed{});
  }
  engine->flush();
}

// Completion for every co_spawn here; a task that ends with a std::exception is logged, and a
// normal finish is ignored.
void report(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    obs::error(kTarget, "Raft task failed", {{"error", e.what()}});
  }
}

}  // namespace

void RaftCoordinator::Engine::send(RaftMessage message) {
  // Each spawned coroutine holds this shared_ptr, so the engine lives until its last RPC returns.
  std::shared_ptr<Engine> self = shared_from_this();
  std::visit(Overloaded{
                 [&](SendVote& s) {
                   RaftPeerClient client = client_for(s.to);
                   asio::co_spawn(strand, call_vote(self, std::move(client), std::move(s)), report);
                 },
                 [&](SendAppend& s) {
                   std::optional<AppendEntriesRequest> request = append_request(store, s);
                   // When the request cannot be built, the core is told at once that the call
                   // failed, which clears the peer's in-flight slot. Any output this produces
                   // stays queued in the core until the next flush.
                   if (!request) {
                     core.append_result(s.to, s.call, CallFailed{});
                     return;
                   }
                   RaftPeerClient client = client_for(s.to);
                   asio::co_spawn(strand, call_append(self, std::move(client), std::move(s), std::move(*request)), report);
                 },
                 [&](SendSnapshot& s) {
                   RaftPeerClient client = client_for(s.to);
                   asio::co_spawn(strand, call_snapshot(self, std::move(client), std::move(s)), report);
                 },
                 // Nothing serves the Raft routes, so no call is ever answered here.
                 [](ReplyVote&) {},
                 [](ReplyAppend&) {},
                 [](ReplySnapshot&) {},
             },
             message);
}

RaftCoordinator::RaftCoordinator(RaftConfig config, asio::any_io_executor executor,
                                 asio::thread_pool::executor_type pool)
    : config_(std::move(config)) {
  // The config is checked before any transport, engine or coroutine exists, so a bad config throws
  // InvalidConfig with nothing left running.
  if (std::optional<std::string> refusal = core_config(config_).check()) {
    throw SchedulerError(SchedulerError::Kind::InvalidConfig, "Invalid Raft config: " + *refusal);
  }
  RaftHttpTransport transport = build_raft_http_client(pool, std::chrono::milliseconds(config_.rpc_timeout_ms));
  engine_ = std::make_shared<Engine>(config_, std::move(executor), pool, std::move(transport));
  asio::co_spawn(engine_->strand, run_timer(engine_), report);
  obs::info(kTarget, "Created Raft coordinator", {{"node_id", config_.node_id}});
}

RaftCoordinator::~RaftCoordinator() {
  // stop runs on the strand, and the lambda's copy of the engine keeps it alive after the
  // coordinator is gone.
  asio::post(engine_->strand, [engine = engine_] { engine->stop(raft_error("the Raft engine stopped")); });
}

asio::awaitable<void> RaftCoordinator::bootstrap() {
  Membership membership;
  // Builds a single-voter membership that holds only this node and its address.
  membership.configs = {{config_.node_id}};
  membership.nodes[config_.node_id] = BasicNode{config_.address};
  auto start = [engine = engine_, membership](auto handler) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    asio::post(engine->strand, [engine, membership, shared]() mutable {
      std::exception_ptr failure;
      if (engine->stopped) {
        failure = raft_error("Bootstrap failed: the Raft engine stopped");
      } else if (std::optional<std::string> refusal = engine->core.initialize(membership)) {
        failure = raft_error("Bootstrap failed: " + *refusal);
      }
      // flush returns early if the engine has stopped; otherwise it writes the membership entry
      // and any election output.
      engine->flush();
      auto executor = asio::get_associated_executor(*shared);
      // With use_awaitable, a non-null exception_ptr is rethrown in the coroutine that awaits
      // bootstrap.
      asio::post(executor, [shared, failure]() mutable { std::move(*shared)(failure); });
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(std::move(start),
                                                                                          asio::use_awaitable);
  obs::info(kTarget, "Bootstrapped single-node cluster", {{"node_id", config_.node_id}});
}

asio::awaitable<RaftResponse> RaftCoordinator::client_write(RaftRequest request) {
  // Checked before posting, so bad text throws straight to the caller without touching the strand.
  if (!texts_are_utf8(request)) {
    throw SchedulerError(SchedulerError::Kind::Raft, "the request holds text that is not UTF-8");
  }
  auto start = [engine = engine_, request = std::move(request)](auto handler) mutable {
    asio::post(engine->strand, [engine, request = std::move(request), done = write_done(std::move(handler))]() mutable {
      Engine::Waiter waiter{LogId{}, std::move(done)};
      if (engine->stopped) {
        engine->complete(std::move(waiter), raft_error("the Raft engine stopped"), {});
        return;
      }
      const std::optional<LogId> id = engine->core.propose(std::move(request));
      // A non-leader refuses the write and names the leader it knows, so the caller can retry
      // there.
      if (!id) {
        const std::optional<NodeId> leader = engine->core.leader();
        engine->complete(std::move(waiter),
                         raft_error(leader ? "not the leader; the leader is node " + std::to_string(*leader)
                                           : "not the leader; no leader is known"),
                         {});
        return;
      }
      waiter.log_id = *id;
      engine->waiters.emplace(id->index, std::move(waiter));
      // On a single-node leader, propose commits at once, so this flush applies the entry and
      // completes the waiter in the same step.
      engine->flush();
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, RaftResponse)>(
      std::move(start), asio::use_awaitable);
}

RaftStatus RaftCoordinator::status() const {
  // Returns a copy taken under the guard, so any thread may call it.
  return engine_->status.read([](const RaftStatus& s) { return s; });
}

// Reads the store directly, without posting to the strand.
ClusterState RaftCoordinator::cluster_state() const { return engine_->store.cluster_state(); }

}  // namespace orvane::scheduler
