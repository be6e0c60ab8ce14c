/*
 * Checks how run_overlay_command reports its outcome: exit status zero succeeds whatever the
 * command wrote to standard error, and each failure shown becomes a Network-kind OverlayError.
 * That covers a program that cannot start, a non-zero exit and a kill by signal, and in each case
 * the text names the program but not its arguments.
 */
#include "orvane/overlay/overlay_command.h"

#include <gtest/gtest.h>

#include "orvane/core/async_runtime.h"
#include "orvane/overlay/overlay_error.h"

namespace orvane::overlay {
namespace {

TEST(RunOverlayCommand, SucceedsOnExitZeroWhateverItWritesToStandardError) {
  core::AsyncRuntime runtime(2);
  EXPECT_NO_THROW(runtime.block_on(run_overlay_command("sh", {"-c", "echo out; echo noise >&2"})));
}

TEST(RunOverlayCommand, EveryFailureIsANetworkErrorNamingTheProgramAlone) {
  core::AsyncRuntime runtime(2);
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {"orvane-no-such-program",
       {"link", "del", "wg-x"},
       "Network error: Failed to run orvane-no-such-program: No such file or directory (os error 2)"},
      {"sh",
       {"-c", "printf 'Cannot find device \"wg-x\"\\n' >&2; exit 1"},
       "Network error: Command sh failed: Cannot find device \"wg-x\"\n"},
      {"sh", {"-c", "exit 3"}, "Network error: Command sh failed: "},
      {"sh", {"-c", "printf '\\377' >&2; kill -9 $$"}, "Network error: Command sh failed: \xef\xbf\xbd"},
  };
  // A start failure carries the operating system's text, while a run failure carries the child's
  // standard error exactly as written: the trailing newline is kept, the text is empty when
  // nothing was written, and a byte that is not UTF-8 is replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      runtime.block_on(run_overlay_command(c.program, c.args));
      ADD_FAILURE() << "no failure";
    } catch (const OverlayError& e) {
      EXPECT_EQ(e.kind(), OverlayError::Kind::Network);
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

}  // namespace
}  // namespace orvane::overlay
