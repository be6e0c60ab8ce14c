#pragma once
// How the production runtime runs its blocking steps: on the blocking pool, with a failure of
// the step itself (anything but its own AgentError) reported as a join failure, and runc's
// create and start under the process-wide LIBRARY_LOCK.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <exception>
#include <mutex>
#include <string>
#include <type_traits>

#include "orvane/agent/agent_error.h"
#include "orvane/core/blocking.h"
#include "runc.h"

namespace orvane::agent {

using AgentErrorMaker = AgentError (*)(std::string, std::string);

// Runs a blocking library step; a failure other than the step's own AgentError is a join
// failure, reported through `join_failure`.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> library_step(boost::asio::thread_pool::executor_type pool, F step,
                                                               AgentErrorMaker join_failure, std::string id) {
  try {
    auto operation = core::run_blocking(pool, std::move(step));
    co_return co_await std::move(operation);
  } catch (const AgentError&) {
    throw;
  } catch (const std::exception& e) {
    throw join_failure(std::move(id), std::string("task join error: ") + e.what());
  }
}

// Holds LIBRARY_LOCK around `step`; an exception other than AgentError poisons it.
template <class F>
std::invoke_result_t<F&> under_library_lock(AgentErrorMaker refused, const std::string& name, F step) {
  std::unique_lock lock(runc::LIBRARY_LOCK.mutex);
  if (runc::LIBRARY_LOCK.poisoned) throw refused(name, runc::kPoisonedText);
  try {
    return step();
  } catch (const AgentError&) {
    throw;
  } catch (...) {
    runc::LIBRARY_LOCK.poisoned = true;
    throw;
  }
}

}  // namespace orvane::agent
