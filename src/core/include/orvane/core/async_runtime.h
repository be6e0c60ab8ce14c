#pragma once
// The one asynchronous runtime of the process: an io_context run by worker threads (one per
// CPU) and a separate pool for blocking work. Built after observability start-up; shutdown()
// drops pending tasks, joins the workers and then waits for the blocking pool's work for at most
// kBlockingDrainLimit: work still running then is left to the end of the process, and so are
// the two contexts it may still use.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>

#include <optional>
#include <thread>
#include <vector>

namespace orvane::core {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned worker_threads = std::thread::hardware_concurrency());
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  ~AsyncRuntime();

  static constexpr std::chrono::seconds kBlockingDrainLimit{5};

  boost::asio::io_context& io() noexcept { return *io_; }
  boost::asio::thread_pool& blocking() noexcept { return *blocking_; }

  // Runs `task` on the workers and blocks the calling thread until it ends; rethrows its failure.
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(*io_, std::move(task), boost::asio::use_future).get();
  }

  void shutdown();

 private:
  // Owned through pointers only so that shutdown() can leave them to a blocking step that
  // outlives its limit; the pool goes before the context its work may resume on.
  std::unique_ptr<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::vector<std::thread> workers_;
  bool shut_down_ = false;
};

}  // namespace orvane::core
