// Running buildah processes: arguments, captured and streamed output, exit codes, start
// failures. A small script stands in for buildah where the output itself is under test.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>

#include "log_capture.h"
#include "orvane/builder/build_error.h"
#include "orvane/builder/buildah_executor.h"
#include "orvane/core/async_runtime.h"
#include "temp_dir.h"

namespace orvane::builder {
namespace {

namespace fs = std::filesystem;
namespace fx = orvane::registry::fixtures;

// `fake` writes a shell script named buildah into the temporary directory and returns an executor
// for that path with no storage options. `run` drives one coroutine to completion on the
// two-thread runtime. The members are destroyed in reverse order, so the runtime ends before the
// directory is removed.
class Executor : public ::testing::Test {
 protected:
  // A stand-in for buildah that runs `script` with the arguments it is given.
  BuildahExecutor fake(std::string_view script) {
    const fs::path path = dir_.path() / "buildah";
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    // Without the execute bit the script could not be started.
    fs::permissions(path, fs::perms::owner_all);
    return BuildahExecutor{path, {}};
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }

  orvane::testing::TempDir dir_;
  core::AsyncRuntime runtime_{2};
};

// The storage driver and root are placed between the program path and the subcommand. The third,
// empty option adds no flag.
TEST_F(Executor, GlobalStorageOptionsComeFirst) {
  const BuildahExecutor executor{
      "/usr/bin/buildah", {"vfs", "/tmp/r", std::nullopt}};
  BuildahCommand from("from");
  from.args.push_back("alpine");
  EXPECT_EQ(executor.process_command(from), (std::vector<std::string>{"/usr/bin/buildah", "--storage-driver", "vfs",
                                                                      "--root", "/tmp/r", "from", "alpine"}));
}

// The script writes a CRLF-ended line to stderr and a final stdout line with no line end, then
// exits with 3. The captured text ends every line with "\n" and drops the "\r". The unterminated
// line is delivered to the callback exactly once. A nonzero exit is returned in `exit_code`, not
// thrown.
TEST_F(Executor, StreamsLinesOfBothStreams) {
  const BuildahExecutor executor = fake(R"(printf 'a\n'; printf 'b\r\n' >&2; printf 'no line end'; exit 3)");
  std::vector<std::pair<std::string, bool>> lines;
  const CommandOutput out = run(execute_streaming(
      executor, BuildahCommand("x"), [&](std::string line, bool is_stderr) { lines.emplace_back(line, is_stderr); }));
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_EQ(out.stdout_text, "a\nno line end\n");
  EXPECT_EQ(out.stderr_text, "b\n");
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::pair<std::string, bool>{"b", true}), lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::pair<std::string, bool>{"no line end", false}), 1);
}

TEST_F(Executor, StreamingKeepsLinesThatAreNotUtf8AndOutputAfterStdoutCloses) {
  const BuildahExecutor executor = fake(R"(printf 'caf\351\n'; exec 1>&-; sleep 0.1; echo late >&2)");
  std::vector<std::string> lines;
  const CommandOutput out =
      run(execute_streaming(executor, BuildahCommand("x"), [&](std::string line, bool) { lines.push_back(line); }));
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"caf\xef\xbf\xbd", "late"}));
}

// Plain `execute` returns a nonzero exit without throwing, and keeps stderr raw, "\r" included.
// `execute_checked` throws BuildahExecution. Its message holds the masked command text, the exit
// code and the stderr, with the carriage return written as "\r".
TEST_F(Executor, CheckedFailsWithTheWholeStandardError) {
  const BuildahExecutor executor = fake(R"(echo out; printf 'b\r\n' >&2; exit 3)");
  const CommandOutput out = run(execute(executor, BuildahCommand("x")));
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_EQ(out.stderr_text, "b\r\n");
  BuildahCommand command("commit");
  command.args.insert(command.args.end(), {"--creds", "me:pw", "c 1"});
  try {
    run(execute_checked(executor, command));
    ADD_FAILURE() << "no failure";
  } catch (const BuildError& e) {
    EXPECT_EQ(e.kind(), BuildError::Kind::BuildahExecution);
    EXPECT_STREQ(e.what(), "Buildah execution failed: buildah commit --creds me \"c 1\" (exit code 3): b\\r\n");
  }
}

// The script kills itself with SIGKILL, so there is no exit status. That is reported as -1, and
// the checked variant treats it as a failure.
TEST_F(Executor, ASignalIsExitCodeMinusOne) {
  const BuildahExecutor executor = fake("kill -KILL $$");
  EXPECT_EQ(run(execute(executor, BuildahCommand("x"))).exit_code, -1);
  EXPECT_THROW(run(execute_checked(executor, BuildahCommand("x"))), BuildError);
}

// A build step runs as long as it needs, but not past its build: cancelled, it is ended, and the
// cancellation reaches the caller only once it is gone.
TEST_F(Executor, CancellingAStepEndsItsProcess) {
  // The script records its pid and then execs sleep, so the recorded pid is the very process the
  // executor must end.
  const fs::path pid_file = dir_.path() / "pid";
  const BuildahExecutor executor = fake("echo $$ > '" + pid_file.string() + "'; echo started; exec sleep 60");
  boost::asio::cancellation_signal cancel;
  std::future<CommandOutput> done = boost::asio::co_spawn(
      runtime_.io(),
      execute_streaming(executor, BuildahCommand("run"),
                        [&](std::string line, bool) {
                          // Cancelling from inside the output callback, once "started" is seen,
                          // guarantees that the process is running when the terminal cancellation
                          // arrives.
                          if (line == "started") cancel.emit(boost::asio::cancellation_type::terminal);
                        }),
      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  // The future rethrows the coroutine's aborted result as a `system_error` carrying
  // `operation_aborted`.
  try {
    done.get();
    ADD_FAILURE() << "not cancelled";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
  }
  // The pid file is read only after `get()` has returned, so by then the executor is required to
  // have ended the process.
  std::string pid;
  std::ifstream(pid_file) >> pid;
  ASSERT_FALSE(pid.empty());
  EXPECT_FALSE(fs::exists("/proc/" + pid));  // reaped, not merely signalled
}

// Both the captured and the streaming paths must throw IoError with the spawn failure nested
// inside it. Each attempt logs one ERROR line, so the loop expects two entries.
TEST_F(Executor, AProgramThatCannotStartIsAnIoError) {
  fx::clear_log();
  const BuildahExecutor executor{dir_.path() / "gone", {}};
  for (int streaming = 0; streaming < 2; ++streaming) {
    try {
      if (streaming) {
        run(execute_streaming(executor, BuildahCommand("x"), [](std::string, bool) {}));
      } else {
        run(execute(executor, BuildahCommand("x")));
      }
      ADD_FAILURE() << "started";
    } catch (const BuildError& e) {
      EXPECT_EQ(e.kind(), BuildError::Kind::IoError);
      EXPECT_STREQ(e.what(), "IO error: No such file or directory (os error 2)");
      EXPECT_NE(dynamic_cast<const std::nested_exception*>(&e), nullptr);
    }
  }
  const auto logged = fx::logged("Failed to spawn buildah process: No such file or directory (os error 2)");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  EXPECT_EQ(logged[0]["target"], "builder::buildah::executor");
}

}  // namespace
}  // namespace orvane::builder
