/*
 * Logs and prints the stop target, "deployment/service" when a service is given or the deployment
 * alone otherwise, and whether the stop is forced or graceful with its timeout in seconds.
 */
#include <iostream>

#include "commands.h"
#include "orvane/observability/log.h"

namespace orvane::cli {

void cmd_stop(const Stop& args) {
  const std::string target = args.service ? args.deployment + "/" + *args.service : args.deployment;
  orvane::observability::info(kLogTarget, "Stopping",
                              {{"target", target}, {"force", args.force}, {"timeout_secs", args.timeout}});
  if (args.force) {
    std::cout << "Force stopping " << target << "...\n";
  } else {
    std::cout << "Gracefully stopping " << target << " (timeout: " << args.timeout << "s)...\n";
  }
  std::cout << "[Stop command not yet implemented]\n" << std::flush;
}

}  // namespace orvane::cli
