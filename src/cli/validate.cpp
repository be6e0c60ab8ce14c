/*
 * Parses and validates a spec file and prints PASSED with the deployment plan. On failure it
 * prints FAILED with the error text, then rethrows so the caller still sees the failure.
 */
#include <iostream>

#include "commands.h"
#include "deployment_plan.h"
#include "failure_report.h"
#include "orvane/observability/log.h"
#include "spec_file.h"

namespace orvane::cli {

void cmd_validate(const Validate& args) {
  orvane::observability::info(kLogTarget, "Validating spec file", {{"path", args.spec_path.string()}});
  try {
    const orvane::spec::DeploymentSpec deployment = parse_spec_file(args.spec_path);
    std::cout << "Spec validation: PASSED\n" << deployment_plan(deployment) << std::flush;
  } catch (const std::exception& error) {
    std::cout << "Spec validation: FAILED\nError: " << error_text(error) << "\n" << std::flush;
    throw;
  }
}

}  // namespace orvane::cli
