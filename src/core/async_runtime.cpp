#include "orvane/core/async_runtime.h"

#include <algorithm>

#include "orvane/core/http_client.h"

namespace orvane::core {

namespace {
// Blocking work (container-library calls, child processes, big tree walks) waits on the OS, not
// the CPU, so the pool is wider than the worker set.
unsigned blocking_threads(unsigned workers) { return std::max(16u, 4 * workers); }
}  // namespace

AsyncRuntime::AsyncRuntime(unsigned worker_threads)
    : io_(static_cast<int>(std::max(1u, worker_threads))),
      work_(boost::asio::make_work_guard(io_)),
      blocking_(blocking_threads(std::max(1u, worker_threads))) {
  // libcurl's global set-up is not safe once other threads may use it.
  init_http();
  const unsigned count = std::max(1u, worker_threads);
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { io_.run(); });
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  work_.reset();
  io_.stop();
  for (std::thread& t : workers_) t.join();
  blocking_.join();
}

}  // namespace orvane::core
