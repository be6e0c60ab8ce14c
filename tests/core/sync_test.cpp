/*
 * Tests the async synchronization primitives by driving coroutines on a bare io_context or on an
 * AsyncRuntime. AsyncSemaphore is checked for three things: it serves waiters in arrival order, it
 * caps concurrent holders across threads, and a waiter that loses a race to a timer leaves no
 * permit behind. Notify is checked for its single stored permit and for a wake-up from another
 * thread, run_blocking for where its work runs and where the caller resumes, and Guarded for
 * exclusive writes. The helper coroutines take raw pointers to objects owned by the test, so each
 * test keeps those objects alive until its spawned tasks have finished.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <future>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "orvane/core/async_runtime.h"
#include "orvane/core/blocking.h"
#include "orvane/core/guarded.h"
#include "orvane/core/notify.h"
#include "orvane/core/semaphore.h"

namespace orvane::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// Suspends only the calling coroutine on a timer bound to its own executor, so other tasks keep
// running; the races below use it as the time-out side.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The permit lives until the coroutine returns, so each waiter releases it right after recording
// itself, which lets the next queued waiter go.
asio::awaitable<void> take_and_record(AsyncSemaphore* sem, std::vector<int>* order, int who) {
  AsyncSemaphore::Permit permit = co_await sem->acquire();
  order->push_back(who);
}

TEST(AsyncSemaphore, ServesWaitersInArrivalOrderWithoutBarging) {
  asio::io_context io;
  AsyncSemaphore sem(1);
  // Taking the only permit first makes all three spawned tasks queue as waiters in spawn order.
  std::optional<AsyncSemaphore::Permit> held = sem.try_acquire();
  ASSERT_TRUE(held);
  std::vector<int> order;
  for (int who : {1, 2, 3}) asio::co_spawn(io, take_and_record(&sem, &order, who), asio::detached);
  // poll runs ready handlers without blocking; each task reaches acquire and suspends, so nothing
  // is recorded yet.
  io.poll();
  EXPECT_TRUE(order.empty());
  held.reset();
  // The freed permit belongs to waiter 1 now; a newcomer does not get it.
  EXPECT_FALSE(sem.try_acquire());
  // Waiter 1 records and releases to waiter 2, which releases to waiter 3, all within this poll,
  // giving the order 1, 2, 3.
  io.poll();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // After the last waiter's permit is dropped, the permit is free again for a newcomer.
  EXPECT_TRUE(sem.try_acquire());
}

asio::awaitable<void> bounded_worker(AsyncSemaphore* sem, std::atomic<int>* inside, std::atomic<int>* peak) {
  AsyncSemaphore::Permit permit = co_await sem->acquire();
  // inside counts the current holders; the loop raises peak to now only while now is larger,
  // because a failed compare_exchange_weak reloads seen with the other thread's value.
  const int now = ++*inside;
  int seen = peak->load();
  while (now > seen && !peak->compare_exchange_weak(seen, now)) {
  }
  // Holding the permit across a sleep makes the 40 tasks overlap, so the peak should reach the
  // limit instead of staying low.
  co_await sleep_for(5ms);
  --*inside;
}

TEST(AsyncSemaphore, NeverLetsMoreThanItsPermitsInAcrossThreads) {
  AsyncRuntime runtime(4);
  AsyncSemaphore sem(10);
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 40; ++i) {
    done.push_back(asio::co_spawn(runtime.io(), bounded_worker(&sem, &inside, &peak), asio::use_future));
  }
  for (auto& f : done) f.get();
  // With 40 workers and 10 permits the peak must be exactly 10: above would break the cap, below
  // would mean permits went unused.
  EXPECT_EQ(peak.load(), 10);
  EXPECT_EQ(inside.load(), 0);
}

asio::awaitable<bool> acquire_or_time_out(AsyncSemaphore* sem) {
  // The || operator waits for whichever finishes first and cancels the other; index 0 means
  // acquire won, and that permit is released when first is destroyed.
  std::variant<AsyncSemaphore::Permit, std::monostate> first = co_await (sem->acquire() || sleep_for(20ms));
  co_return first.index() == 0;
}

TEST(AsyncSemaphore, AWaiterThatGivesUpDoesNotSwallowAPermit) {
  AsyncRuntime runtime(2);
  AsyncSemaphore sem(1);
  std::optional<AsyncSemaphore::Permit> held = sem.try_acquire();
  // With the permit held, the 20 ms timer wins and the acquire is cancelled.
  EXPECT_FALSE(runtime.block_on(acquire_or_time_out(&sem)));
  held.reset();
  // Had the cancelled waiter stayed queued, the freed permit would go to it and this attempt would
  // time out as well.
  EXPECT_TRUE(runtime.block_on(acquire_or_time_out(&sem)));
}

asio::awaitable<bool> notified_within(Notify* notify, std::chrono::milliseconds limit) {
  // Both sides yield void, so the variant holds two monostates and only its index tells which
  // finished first.
  std::variant<std::monostate, std::monostate> first = co_await (notify->notified() || sleep_for(limit));
  co_return first.index() == 0;
}

TEST(Notify, KeepsOnePendingPermitAndMergesRepeats) {
  AsyncRuntime runtime(2);
  Notify notify;
  // Two notifications with no waiter merge into one stored permit: the first wait takes it at
  // once, and the second finds none and times out after 20 ms.
  notify.notify_one();
  notify.notify_one();
  EXPECT_TRUE(runtime.block_on(notified_within(&notify, 1000ms)));
  EXPECT_FALSE(runtime.block_on(notified_within(&notify, 20ms)));
}

TEST(Notify, WakesATaskWaitingOnAnotherThread) {
  AsyncRuntime runtime(2);
  Notify notify;
  // The notification comes from a plain thread while the task waits on the runtime, so the wake-up
  // has to cross threads.
  std::thread waker([&notify] {
    std::this_thread::sleep_for(30ms);
    notify.notify_one();
  });
  EXPECT_TRUE(runtime.block_on(notified_within(&notify, 5000ms)));
  waker.join();
}

asio::awaitable<std::pair<std::thread::id, std::thread::id>> where_blocking_runs(asio::thread_pool::executor_type pool) {
  const std::thread::id pool_thread = co_await run_blocking(pool, [] { return std::this_thread::get_id(); });
  co_return std::pair{pool_thread, std::this_thread::get_id()};
}

asio::awaitable<std::thread::id> current_thread() { co_return std::this_thread::get_id(); }

asio::awaitable<void> blocking_that_throws(asio::thread_pool::executor_type pool) {
  co_await run_blocking(pool, []() -> void { throw std::runtime_error("from the pool"); });
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersExecutor) {
  AsyncRuntime runtime(1);
  // A single worker thread: this id is what the coroutine's thread is compared with after
  // run_blocking returns.
  const std::thread::id worker = runtime.block_on(current_thread());
  const auto [on_pool, after] = runtime.block_on(where_blocking_runs(runtime.blocking().get_executor()));
  EXPECT_NE(on_pool, worker);
  EXPECT_EQ(after, worker);
  // An exception thrown by the lambda on the pool reaches the caller through both run_blocking and
  // block_on.
  EXPECT_THROW(runtime.block_on(blocking_that_throws(runtime.blocking().get_executor())), std::runtime_error);
}

TEST(Guarded, WritersExcludeEachOther) {
  Guarded<std::vector<int>> shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      // Four threads each append 1000 items through write; unsynchronised push_back could lose
      // items, so the size must be exactly 4000.
      for (int i = 0; i < 1000; ++i) shared.write([i](std::vector<int>& v) { v.push_back(i); });
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.read([](const std::vector<int>& v) { return v.size(); }), 4000u);
}

}  // namespace
}  // namespace orvane::core
