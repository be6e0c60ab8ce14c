#pragma once
// How the production runtime runs its container-library steps (runc children, with what little
// file work belongs to them): a failure of the step itself, anything but its own AgentError, is
// reported as a join failure, and runc's create and start run under the process-wide
// LIBRARY_LOCK.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <string>

#include "orvane/agent/agent_error.h"
#include "runc.h"

namespace orvane::agent {

using AgentErrorMaker = AgentError (*)(std::string, std::string);

// Awaits a library step; a failure other than the step's own AgentError is a join failure,
// reported through `join_failure`.
template <class T>
boost::asio::awaitable<T> library_step(boost::asio::awaitable<T> step, AgentErrorMaker join_failure, std::string id) {
  try {
    co_return co_await std::move(step);
  } catch (const AgentError&) {
    throw;
  } catch (const std::exception& e) {
    // The join failure's text is the step failure's own description.
    throw join_failure(std::move(id), std::string("task join error: ") + e.what());
  }
}

// Awaits `step` (not started before) while holding LIBRARY_LOCK; an exception other than
// AgentError or a cancellation poisons the lock.
template <class T>
boost::asio::awaitable<T> under_library_lock(AgentErrorMaker refused, std::string name, boost::asio::awaitable<T> step) {
  const core::AsyncSemaphore::Permit permit = co_await runc::LIBRARY_LOCK.gate.acquire();
  if (runc::LIBRARY_LOCK.poisoned) throw refused(std::move(name), runc::kPoisonedText);
  try {
    co_return co_await std::move(step);
  } catch (const AgentError&) {
    throw;
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) runc::LIBRARY_LOCK.poisoned = true;
    throw;
  } catch (...) {
    runc::LIBRARY_LOCK.poisoned = true;
    throw;
  }
}

}  // namespace orvane::agent
