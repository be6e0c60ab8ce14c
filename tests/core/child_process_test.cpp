#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "orvane/core/async_runtime.h"
#include "orvane/core/child_process.h"

namespace orvane::core {
namespace {

using namespace std::chrono_literals;

class ChildProcessTest : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> argv) {
    return runtime_.block_on(run_process(runtime_.blocking().get_executor(), std::move(argv)));
  }
  AsyncRuntime runtime_{2};
};

TEST_F(ChildProcessTest, ReportsExitCodeAndBothStreams) {
  const ProcessResult r = run({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.signal);
  EXPECT_EQ(r.stdout_text, "out\n");
  EXPECT_EQ(r.stderr_text, "err\n");
}

// Descriptors the caller hands over take the place of the pipes and of inherited stdin; the
// extra one is the child's descriptor 3 and nothing above it reaches the child.
TEST_F(ChildProcessTest, GivesTheChildTheCallersDescriptors) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orvane-fds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in") << "from stdin";
  const auto open_file = [&](const char* name, int flags) { return ::open((dir / name).c_str(), flags | O_CLOEXEC, 0600); };
  const int in = open_file("in", O_RDONLY);
  const int out = open_file("out", O_WRONLY | O_CREAT | O_TRUNC);
  const int err = open_file("err", O_WRONLY | O_CREAT | O_TRUNC);
  const int extra = open_file("extra", O_WRONLY | O_CREAT | O_TRUNC);
  const int unrelated = open_file("in", O_RDONLY);
  const std::string script = "cat; echo err >&2; echo three >&3; ls /proc/self/fd/" + std::to_string(unrelated) +
                             " 2>/dev/null && echo leaked >&3; exit 4";
  const ProcessResult async_result = runtime_.block_on(
      run_process(runtime_.blocking().get_executor(), {"sh", "-c", script}, ChildDescriptors{in, out, err, extra}));
  EXPECT_EQ(async_result.exit_code, 4);
  EXPECT_EQ(async_result.stdout_text, "");
  const auto read = [&](const char* name) {
    std::ifstream file(dir / name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_EQ(read("out"), "from stdin");
  EXPECT_EQ(read("err"), "err\n");
  EXPECT_EQ(read("extra"), "three\n");

  const ProcessResult blocking = run_process_blocking({"sh", "-c", "echo out; exit 5"});
  EXPECT_EQ(blocking.exit_code, 5);
  EXPECT_EQ(blocking.stdout_text, "out\n");
  for (int fd : {in, out, err, extra, unrelated}) ::close(fd);
  std::filesystem::remove_all(dir);
}

TEST_F(ChildProcessTest, PassesArgumentsUntouchedByAnyShell) {
  const ProcessResult r = run({"printf", "%s|", "a b", "$HOME", "*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text, "a b|$HOME|*|");
}

TEST_F(ChildProcessTest, ASignalGivesCodeMinusOne) {
  const ProcessResult r = run({"sh", "-c", "kill -9 $$"});
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.signal, 9);
}

TEST_F(ChildProcessTest, AMissingProgramFailsWithItsErrno) {
  try {
    run({"orvane-no-such-program"});
    FAIL() << "started a missing program";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST_F(ChildProcessTest, ClosesTheParentsOtherDescriptorsInTheChild) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  const ProcessResult r = run({"sh", "-c", "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed"});
  ::close(leaked);
  EXPECT_EQ(r.stdout_text, "closed\n");
}

TEST_F(ChildProcessTest, AChildThatOutlivesItsTimeoutIsStillReaped) {
  const std::filesystem::path pid_file =
      std::filesystem::temp_directory_path() / ("orvane-child-" + std::to_string(::getpid()));
  const auto result = runtime_.block_on(run_process_for(
      runtime_.blocking().get_executor(), {"sh", "-c", "echo $$ > " + pid_file.string() + "; sleep 0.3"}, 50ms));
  EXPECT_FALSE(result);
  // Under load the shell may not have written its pid when the wait gives up.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::string pid;
  while (pid.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream(pid_file) >> pid;
    if (pid.empty()) std::this_thread::sleep_for(20ms);
  }
  std::filesystem::remove(pid_file);
  ASSERT_FALSE(pid.empty());
  // A zombie keeps its /proc entry until it is waited for.
  while (std::filesystem::exists("/proc/" + pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid));
}

TEST_F(ChildProcessTest, AChildWithinItsTimeoutGivesItsResult) {
  const auto result =
      runtime_.block_on(run_process_for(runtime_.blocking().get_executor(), {"sh", "-c", "echo hi"}, 5s));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->stdout_text, "hi\n");
}

// The output reaches the caller while the child runs: here the child goes on only once the
// caller has seen its first line.
TEST(ChildProcessStreaming, HandsOverOutputWhileTheChildRuns) {
  AsyncRuntime runtime(2);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orvane-stream-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in") << "from stdin";
  const std::string seen = (dir / "seen").string();
  const std::string script = "echo first; i=0; while [ ! -e " + seen +
                             " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; cat; echo err >&2";
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  std::string out;
  std::string err;
  bool always_on_the_io_context = true;
  const ProcessResult result = runtime.block_on(run_process_streaming(
      runtime.blocking().get_executor(), {"sh", "-c", script},
      [&](std::string_view bytes, bool is_stderr) {
        always_on_the_io_context = always_on_the_io_context && runtime.io().get_executor().running_in_this_thread();
        (is_stderr ? err : out) += bytes;
        if (out == "first\n") std::ofstream(seen) << "";
      },
      in));
  ::close(in);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(out, "first\nfrom stdin");
  EXPECT_EQ(err, "err\n");
  EXPECT_TRUE(result.stdout_text.empty());
  EXPECT_TRUE(always_on_the_io_context);
}

}  // namespace
}  // namespace orvane::core
