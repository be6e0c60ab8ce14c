#include <iostream>

#include "commands.h"
#include "orvane/observability/log.h"

namespace orvane::cli {

namespace obs = orvane::observability;

boost::asio::awaitable<void> cmd_status(RuntimeKind runtime, std::filesystem::path state_dir) {
  obs::info(kLogTarget, "Checking runtime status");
  std::cout << "\n=== Orvane Runtime Status ===\n";
  std::cout << "Runtime: " << display_name(runtime) << "\n";
  if (runtime == RuntimeKind::Mock) {
    std::cout << "Status: Ready (mock mode)\n";
    std::cout << "Note: Using mock runtime - no actual containers will be created\n";
  } else {
    std::cout << "State Dir: " << state_dir.string() << "\n";
    std::cout << "Status: Production OCI runtime unavailable\n";
    std::cout << "Error: The production OCI runtime is not available in this build\n";
    obs::warn(kLogTarget, "Consider using --runtime mock for testing");
  }
  std::cout << "\n" << std::flush;
  co_return;
}

}  // namespace orvane::cli
