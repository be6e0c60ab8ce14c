#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "orvane/core/async_runtime.h"
#include "orvane/core/blocking.h"
#include "orvane/core/child_process.h"
#include "orvane/core/sleep.h"
#include "files.h"
#include "wait.h"

namespace orvane::core {
namespace {

using orvane::testing::read_file;

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gone, or a zombie that only the machine's init has left to collect.
bool process_gone(const std::string& pid) {
  const std::string stat = read_file("/proc/" + pid + "/stat");
  const std::size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
}

bool becomes_gone(const std::string& pid) {
  return orvane::testing::wait_until([&] { return process_gone(pid); }, 10s);
}

class ChildProcessTest : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> argv, ProcessOptions options = {}) {
    return runtime_.block_on(run_process(std::move(argv), options));
  }
  fs::path file(const std::string& name) const { return dir_ / name; }

  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }

  const fs::path dir_ = fs::temp_directory_path() / ("orvane-child-" + std::to_string(::getpid()));
  AsyncRuntime runtime_{2};
};

TEST_F(ChildProcessTest, ReportsExitCodeAndBothStreams) {
  const ProcessResult r = run({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.signal);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.stdout_text, "out\n");
  EXPECT_EQ(r.stderr_text, "err\n");
  // More than a pipe holds, on both streams at once.
  const ProcessResult big = run({"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
  EXPECT_EQ(big.stdout_text.size(), 300000u);
  EXPECT_EQ(big.stderr_text.size(), 200000u);
}

// Descriptors the caller hands over take the place of the pipes and of inherited stdin; the
// extra one is the child's descriptor 3 and nothing above it reaches the child.
TEST_F(ChildProcessTest, GivesTheChildTheCallersDescriptors) {
  std::ofstream(file("in")) << "from stdin";
  const auto open_file = [&](const char* name, int flags) { return ::open(file(name).c_str(), flags | O_CLOEXEC, 0600); };
  const int in = open_file("in", O_RDONLY);
  const int out = open_file("out", O_WRONLY | O_CREAT | O_TRUNC);
  const int err = open_file("err", O_WRONLY | O_CREAT | O_TRUNC);
  const int extra = open_file("extra", O_WRONLY | O_CREAT | O_TRUNC);
  const int unrelated = open_file("in", O_RDONLY);
  const std::string script = "cat; echo err >&2; echo three >&3; ls /proc/self/fd/" + std::to_string(unrelated) +
                             " 2>/dev/null && echo leaked >&3; exit 4";
  ProcessOptions options;
  options.stdin_fd = in;
  options.stdout_fd = out;
  options.stderr_fd = err;
  options.extra_fd = extra;
  const ProcessResult r = run({"sh", "-c", script}, options);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(read_file(file("out")), "from stdin");
  EXPECT_EQ(read_file(file("err")), "err\n");
  EXPECT_EQ(read_file(file("extra")), "three\n");
  for (int fd : {in, out, err, extra, unrelated}) ::close(fd);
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

// Past the time-out the whole group ends: the shell and what it started, which still holds the
// output pipe open.
TEST_F(ChildProcessTest, ATimeOutEndsTheChildsWholeGroup) {
  ProcessOptions options;
  options.timeout = 300ms;
  const ProcessResult r = run({"sh", "-c", "sleep 60 & echo $!; wait"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGTERM);
  ASSERT_FALSE(r.stdout_text.empty());
  EXPECT_TRUE(becomes_gone(r.stdout_text.substr(0, r.stdout_text.size() - 1))) << r.stdout_text;

  const ProcessResult quick = run({"sh", "-c", "echo hi"}, options);
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.stdout_text, "hi\n");
}

TEST_F(ChildProcessTest, AGroupThatIgnoresTermGetsKillAfterTheGrace) {
  ProcessOptions options;
  options.timeout = 100ms;
  options.kill_grace = 200ms;
  // An ignored signal stays ignored across exec, so the sleep ignores it too.
  const ProcessResult r = run({"sh", "-c", "trap '' TERM; sleep 60 & echo $!; wait"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_TRUE(becomes_gone(r.stdout_text.substr(0, r.stdout_text.size() - 1))) << r.stdout_text;
}

asio::awaitable<bool> abandoned_after(std::vector<std::string> argv, std::chrono::milliseconds delay) {
  using namespace asio::experimental::awaitable_operators;
  const std::variant<ProcessResult, std::monostate> first = co_await (run_process(std::move(argv)) || sleep_for(delay));
  co_return first.index() == 1;
}

TEST_F(ChildProcessTest, AnAbandonedWaitEndsTheChild) {
  const fs::path pid_file = file("pid");
  const bool abandoned =
      runtime_.block_on(abandoned_after({"sh", "-c", "echo $$ > " + pid_file.string() + "; exec sleep 60"}, 300ms));
  EXPECT_TRUE(abandoned);
  const std::string pid = read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  // The shell became the sleep, our own child: gone means reaped by us.
  EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.size() - 1)));
}

asio::awaitable<ProcessResult> sleeper() {
  ProcessOptions options;
  options.timeout = 4s;
  std::vector<std::string> argv{"sleep", "60"};
  co_return co_await run_process(std::move(argv), options);
}

// Children wait on the event loop: more of them than the blocking pool has threads leave the
// pool free.
TEST_F(ChildProcessTest, RunningChildrenHoldNoBlockingThread) {
  std::vector<std::future<ProcessResult>> children;
  for (int i = 0; i < 40; ++i) children.push_back(asio::co_spawn(runtime_.io(), sleeper(), asio::use_future));
  std::future<int> pool_work = asio::co_spawn(runtime_.io(), run_blocking(runtime_.blocking().get_executor(), [] { return 7; }),
                                              asio::use_future);
  EXPECT_EQ(pool_work.get(), 7);
  EXPECT_NE(children.back().wait_for(0s), std::future_status::ready);
  for (std::future<ProcessResult>& child : children) EXPECT_TRUE(child.get().timed_out);
}

// A process started by another one (here a shell's background sleep, left to the machine's
// init) is watched to its end without polling; a watch opened after its end finds nothing.
TEST_F(ChildProcessTest, WatchesTheEndOfAProcessItDidNotStart) {
  const ProcessResult started = run({"sh", "-c", "sleep 0.4 >/dev/null 2>&1 & echo $!"});
  const pid_t pid = std::stoi(started.stdout_text);
  const UniqueFd watch = watch_process(pid);
  ASSERT_TRUE(watch);
  EXPECT_FALSE(runtime_.block_on(process_ended_within(watch, 0s)));
  EXPECT_FALSE(runtime_.block_on(process_ended_within(watch, 50ms)));
  EXPECT_TRUE(runtime_.block_on(process_ended_within(watch, 10s)));
  EXPECT_TRUE(runtime_.block_on(process_ended_within(watch, 0s)));

  const ProcessResult ended = run({"sh", "-c", "echo $$"});
  EXPECT_FALSE(watch_process(std::stoi(ended.stdout_text)));
}

// Cut at the NUL, "rm -rf /tmp/x\0y" would run as another command.
TEST_F(ChildProcessTest, AnArgumentWithANulByteIsRefused) {
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"echo", std::string("a\0b", 3)},
                                              std::vector<std::string>{std::string("true\0x", 6)}}) {
    try {
      run(argv);
      ADD_FAILURE() << "started " << argv.back().size();
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EINVAL);
    }
  }
}

// The output reaches the caller while the child runs: here the child goes on only once the
// caller has seen its first line.
TEST_F(ChildProcessTest, HandsOverOutputWhileTheChildRuns) {
  const std::string seen = file("seen").string();
  const std::string script = "echo first; i=0; while [ ! -e " + seen +
                             " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; echo second; echo err >&2";
  std::string out;
  std::string err;
  std::atomic<bool> always_on_the_io_context = true;
  ProcessOptions options;
  options.timeout = 20s;
  options.on_output = [&](std::string_view bytes, bool from_stderr) {
    if (!runtime_.io().get_executor().running_in_this_thread()) always_on_the_io_context = false;
    (from_stderr ? err : out) += bytes;
    if (out == "first\n") std::ofstream(seen) << "";
  };
  const ProcessResult result = run({"sh", "-c", script}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(out, "first\nsecond\n");
  EXPECT_EQ(err, "err\n");
  EXPECT_TRUE(result.stdout_text.empty());
  EXPECT_TRUE(always_on_the_io_context);
}

}  // namespace
}  // namespace orvane::core
