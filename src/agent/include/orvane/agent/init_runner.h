#pragma once
// Runs a new replica's init steps before it starts: each step's action under its deadline
// (the step's timeout, else 300 s) with its on_failure policy, and, under the service's
// on_init_failure policy, the whole list again after a fixed 100 ms or an exponential backoff.
// Log target "agent::init". Steps and tries run strictly one after the other.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "orvane/agent/container_id.h"
#include "orvane/core/sleep.h"
#include "orvane/spec/records.h"

namespace orvane::agent {

// The pause between tries; tests pass one that only records the delay.
using SleepFn = std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)>;

struct BackoffConfig {
  double multiplier = 2.0;
  std::chrono::nanoseconds initial_delay = std::chrono::seconds(1);
  std::chrono::nanoseconds max_delay = std::chrono::seconds(60);

  // initial_delay * multiplier^attempt, at most max_delay.
  std::chrono::nanoseconds delay_for_attempt(std::uint32_t attempt) const;
};

struct InitOrchestrator {
  ContainerId container_id;
  std::vector<spec::InitStep> steps;
  BackoffConfig backoff;
  std::uint32_t max_retries = 3;
  spec::ErrorsSpec errors;
  boost::asio::thread_pool::executor_type pool;  // where "init.run" and HTTP waits block
  SleepFn sleep = core::sleep_for;
};

// Throws AgentError: InitActionFailed for a rejected step or a failed one under `fail`,
// Timeout for a step past its deadline under `fail`.
boost::asio::awaitable<void> run_steps(InitOrchestrator run);
// Up to max_retries + 1 tries; the last try's error when all fail.
boost::asio::awaitable<void> run_with_retry(InitOrchestrator run, bool use_backoff);

}  // namespace orvane::agent
