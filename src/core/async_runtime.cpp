#include "orvane/core/async_runtime.h"

#include <algorithm>
#include <future>

#include "orvane/core/http_client.h"

namespace orvane::core {

namespace {
// Blocking work (file-system trees, HTTP requests) waits on the OS, not the CPU, so the pool is
// wider than the worker set.
unsigned blocking_threads(unsigned workers) { return std::max(16u, 4 * workers); }
}  // namespace

AsyncRuntime::AsyncRuntime(unsigned worker_threads)
    : io_(std::make_unique<boost::asio::io_context>(static_cast<int>(std::max(1u, worker_threads)))),
      work_(boost::asio::make_work_guard(*io_)),
      blocking_(std::make_unique<boost::asio::thread_pool>(blocking_threads(std::max(1u, worker_threads)))) {
  // libcurl's global set-up is not safe once other threads may use it.
  init_http();
  const unsigned count = std::max(1u, worker_threads);
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([io = io_.get()] { io->run(); });
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  work_.reset();
  io_->stop();
  for (std::thread& t : workers_) t.join();

  auto joined = std::make_shared<std::promise<void>>();
  std::future<void> done = joined->get_future();
  std::thread joiner([pool = blocking_.get(), joined] {
    pool->join();
    joined->set_value();
  });
  if (done.wait_for(kBlockingDrainLimit) == std::future_status::ready) {
    joiner.join();
    return;
  }
  // A step that hangs (an unresponsive mount, say) must not keep the process: its threads end
  // with it, and whatever they still touch stays allocated until then.
  joiner.detach();
  static_cast<void>(blocking_.release());
  static_cast<void>(io_.release());
}

}  // namespace orvane::core
