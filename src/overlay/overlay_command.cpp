/*
 * Runs one external command under the overlay timeout and turns every way it can fail into a
 * Network OverlayError. A start failure carries the system's text, a timeout carries the limit in
 * seconds, and a non-zero exit or a signal carries the program's standard error.
 */
#include "orvane/overlay/overlay_command.h"

#include <system_error>
#include <utility>

#include "orvane/core/child_process.h"
#include "orvane/core/os_error.h"
#include "orvane/core/utf8.h"
#include "orvane/overlay/overlay_error.h"

namespace orvane::overlay {

boost::asio::awaitable<void> run_overlay_command(std::string program, std::vector<std::string> args) {
  // The program name also becomes argv[0], ahead of the moved-in arguments.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  core::ProcessOptions options;
  options.timeout = kOverlayCommandTimeout;
  core::ProcessResult result;
  try {
    result = co_await core::run_process(std::move(argv), options);
  } catch (const std::system_error& e) {
    throw OverlayError(OverlayError::Kind::Network, "Failed to run " + program + ": " + core::os_error_text(e.code()));
  }
  if (result.timed_out) {
    throw OverlayError(OverlayError::Kind::Network, "Command " + program + " timed out after " +
                                                        std::to_string(kOverlayCommandTimeout.count()) + " s");
  }
  // A signal counts as a failure even if exit_code reads zero.
  if (result.exit_code != 0 || result.signal) {
    throw OverlayError(OverlayError::Kind::Network,
                       "Command " + program + " failed: " + core::lossy_utf8(result.stderr_text));
  }
}

}  // namespace orvane::overlay
