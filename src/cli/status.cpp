#include <exception>
#include <iostream>

#include "commands.h"
#include "failure_report.h"
#include "orvane/agent/agent_error.h"
#include "orvane/observability/log.h"
#include "runtime_config.h"

namespace orvane::cli {

namespace obs = orvane::observability;

boost::asio::awaitable<void> cmd_status(RuntimeKind runtime, std::filesystem::path state_dir,
                                        boost::asio::thread_pool::executor_type blocking) {
  obs::info(kLogTarget, "Checking runtime status");
  std::cout << "\n=== Orvane Runtime Status ===\n";
  std::cout << "Runtime: " << display_name(runtime) << "\n";
  if (runtime == RuntimeKind::Mock) {
    std::cout << "Status: Ready (mock mode)\n";
    std::cout << "Note: Using mock runtime - no actual containers will be created\n";
  } else {
    std::cout << "State Dir: " << state_dir.string() << "\n";
    std::exception_ptr failure;
    try {
      // Really built, so its directories are made and runc is checked; dropped at once.
      co_await agent::create_runtime(build_runtime_config(runtime, state_dir), blocking);
    } catch (const agent::AgentError&) {
      failure = std::current_exception();
    }
    if (!failure) {
      std::cout << "Status: Production OCI runtime ready\n";
    } else {
      std::cout << "Status: Production OCI runtime unavailable\n";
      // The error's text, then its causes (why runc cannot be run) as the process entry shows them.
      std::cout << failure_report(failure);
      obs::warn(kLogTarget, "Consider using --runtime mock for testing");
    }
  }
  std::cout << "\n" << std::flush;
}

}  // namespace orvane::cli
