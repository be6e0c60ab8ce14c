/*
 * Logs the request for a service's log lines with its deployment, service, line count, follow flag
 * and instance, then prints the same parameters to standard output with a pointer to the container
 * tools' own log commands.
 */
#include <iostream>

#include "commands.h"
#include "orvane/observability/log.h"

namespace orvane::cli {

void cmd_logs(const Logs& args) {
  // An absent instance is logged as empty text.
  orvane::observability::info(kLogTarget, "Fetching logs",
                              {{"deployment", args.deployment},
                               {"service", args.service},
                               {"lines", args.lines},
                               {"follow", args.follow},
                               {"instance", args.instance.value_or("")}});
  std::cout << "Log streaming for " << args.deployment << "/" << args.service << "\n";
  std::cout << "Lines: " << args.lines << ", Follow: " << (args.follow ? "true" : "false") << "\n";
  if (args.instance) std::cout << "Instance: " << *args.instance << "\n";
  std::cout << "\n[Log streaming not yet implemented]\n";
  std::cout << "Use 'docker logs' or 'ctr tasks logs' for container logs\n" << std::flush;
}

}  // namespace orvane::cli
