/*
 * Runs a container's init steps in order, racing each against its deadline, and applies the step's
 * failure policy when the action fails or times out. run_with_retry reruns the whole sequence from
 * the first step after an AgentError, pausing between attempts by a fixed delay or by exponential
 * backoff. The pause between attempts goes through the orchestrator's own sleep function, so
 * callers can supply their own. The pause that bounds a step uses core::sleep_for.
 */
#include "orvane/agent/init_runner.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cmath>
#include <exception>
#include <optional>
#include <variant>

#include "orvane/agent/agent_error.h"
#include "orvane/core/sleep.h"
#include "orvane/init_actions/init_action.h"
#include "orvane/init_actions/init_action_error.h"
#include "orvane/observability/log.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;
constexpr std::string_view kTarget = "agent::init";
// Used for a step that sets no timeout.
constexpr std::chrono::seconds kDefaultDeadline{300};
// The fixed pause between attempts when backoff is off.
constexpr std::chrono::milliseconds kRestartDelay{100};

std::chrono::nanoseconds to_chrono(const spec::Duration& d) {
  return std::chrono::seconds(d.seconds) + std::chrono::nanoseconds(d.nanoseconds);
}

// `||` waits for the other branch when one fails, so the action's failure comes back as a value.
asio::awaitable<std::optional<std::string>> execute_step(init_actions::InitAction action,
                                                         asio::thread_pool::executor_type pool) {
  try {
    co_await init_actions::execute(std::move(action), pool);
  } catch (const init_actions::InitActionError& e) {
    co_return std::string(e.what());
  }
  co_return std::nullopt;
}

}  // namespace

// The delay grows as initial * multiplier^attempt and is clamped to max_delay. For example,
// initial 1 s, multiplier 2 and attempt 3 give 8 s, which a 5 s max_delay cuts to 5 s. Attempt 0
// gives the initial delay. An overflow to infinity is also caught by the `> cap` test.
std::chrono::nanoseconds BackoffConfig::delay_for_attempt(std::uint32_t attempt) const {
  const double initial = std::chrono::duration<double>(initial_delay).count();
  const double cap = std::chrono::duration<double>(max_delay).count();
  double seconds = initial * std::pow(multiplier, static_cast<double>(attempt));
  if (std::isnan(seconds) || seconds > cap) seconds = cap;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

asio::awaitable<void> run_steps(InitOrchestrator run) {
  using namespace asio::experimental::awaitable_operators;
  const std::string container = run.container_id.to_string();
  for (const spec::InitStep& step : run.steps) {
    std::optional<init_actions::InitAction> action;
    try {
      // A step whose uses/with cannot be turned into an action fails the whole run, whatever its
      // on_failure policy.
      action = init_actions::from_spec(step.uses, step.with);
    } catch (const init_actions::InitActionError& e) {
      throw AgentError::init_action_failed(container, e.what());
    }
    const std::chrono::nanoseconds deadline = step.timeout ? to_chrono(*step.timeout) : kDefaultDeadline;

    // Index 0 means the action finished first, carrying its failure text or nothing. Index 1 means
    // the deadline sleep finished first.
    std::variant<std::optional<std::string>, std::monostate> first =
        co_await (execute_step(std::move(*action), run.pool) || core::sleep_for(deadline));
    const bool timed_out = first.index() == 1;
    std::optional<std::string> failure;
    if (const auto* outcome = std::get_if<0>(&first); outcome && *outcome) {
      // The stored text is the full init_action_failed message. A Fail policy therefore nests it
      // again inside a message that names the step.
      failure = AgentError::init_action_failed(container, **outcome).what();
    }

    if (failure) {
      switch (step.on_failure) {
        case spec::FailureAction::Fail:
          throw AgentError::init_action_failed(container, "step '" + step.id + "' failed: " + *failure);
        case spec::FailureAction::Warn:
          obs::warn(kTarget, "Init step failed (continuing due to warn policy)",
                    {{"container", container}, {"step", step.id}, {"error", *failure}});
          break;
        case spec::FailureAction::Continue:
          break;
      }
    } else if (timed_out) {
      switch (step.on_failure) {
        case spec::FailureAction::Fail:
          throw AgentError::timeout(deadline);
        case spec::FailureAction::Warn:
          obs::warn(kTarget, "Init step timed out (continuing due to warn policy)",
                    {{"container", container},
                     {"step", step.id},
                     {"timeout_secs", std::chrono::duration_cast<std::chrono::seconds>(deadline).count()}});
          break;
        case spec::FailureAction::Continue:
          break;
      }
    }
  }
}

asio::awaitable<void> run_with_retry(InitOrchestrator run, bool use_backoff) {
  const std::string container = run.container_id.to_string();
  std::exception_ptr last;
  // The bound is inclusive, so max_retries = 2 means up to three runs. The loop always runs at
  // least once, so `last` is set whenever the loop ends without returning.
  for (std::uint32_t attempt = 0; attempt <= run.max_retries; ++attempt) {
    if (attempt > 0) {
      // Retry n waits delay_for_attempt(n - 1), so the first retry uses the initial delay.
      const std::chrono::nanoseconds delay = use_backoff ? run.backoff.delay_for_attempt(attempt - 1)
                                                         : std::chrono::nanoseconds(kRestartDelay);
      obs::info(kTarget, "Retrying init steps after failure",
                {{"container", container},
                 {"attempt", attempt},
                 {"max_retries", run.max_retries},
                 {"delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()}});
      co_await run.sleep(delay);
    }
    try {
      // `run` is passed by value, so each attempt gets its own copy of the orchestrator.
      co_await run_steps(run);
      if (attempt > 0) obs::info(kTarget, "Init steps succeeded after retry", {{"container", container}, {"attempt", attempt}});
      co_return;
    } catch (const AgentError& e) {
      obs::warn(kTarget, "Init steps failed",
                {{"container", container}, {"attempt", attempt}, {"max_retries", run.max_retries}, {"error", e.what()}});
      last = std::current_exception();
    }
  }
  // Rethrows the failure of the final attempt; earlier failures are only logged.
  std::rethrow_exception(last);
}

}  // namespace orvane::agent
