/*
 * Tests init actions in two steps. from_spec turns an action name and a parameter map into a typed
 * action with defaults filled in, or throws InitActionError with a fixed message. execute runs the
 * action on an AsyncRuntime together with the runtime's blocking pool. TCP waits run against a
 * local listening socket, HTTP waits against a test server, and commands through a shell, covering
 * success, exit codes, signals and time-outs, including whether a timed-out command's background
 * child ends too.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "orvane/core/async_runtime.h"
#include "orvane/init_actions/init_action.h"
#include "orvane/init_actions/init_action_error.h"
#include "test_http_server.h"

namespace orvane::init_actions {
namespace {

using namespace std::chrono_literals;
using spec::ParamValue;

// Short wrappers so the parameter map literals stay readable; num always makes an unsigned value.
ParamValue text(std::string s) { return ParamValue{std::move(s)}; }
ParamValue num(std::uint64_t n) { return ParamValue{n}; }

TEST(FromSpec, ReadsEachActionWithItsDefaults) {
  const InitAction tcp = from_spec("init.wait_tcp", {{"host", text("db")}, {"port", num(5432)}});
  EXPECT_EQ(std::get<WaitTcp>(tcp).port, 5432);
  // Only host and port were given, so timeout and interval take their defaults of 30 s and 2 s.
  EXPECT_EQ(std::get<WaitTcp>(tcp).timeout, 30s);
  EXPECT_EQ(std::get<WaitTcp>(tcp).interval, 2s);

  const InitAction http = from_spec("init.wait_http", {{"url", text("http://x/")}, {"expect_status", num(503)},
                                                       {"timeout", num(7)}});
  EXPECT_EQ(std::get<WaitHttp>(http).expect_status, 503);
  EXPECT_EQ(std::get<WaitHttp>(http).timeout, 7s);
  // A status that cannot exist is no status at all, not one truncated to 16 bits.
  const InitAction huge = from_spec("init.wait_http", {{"url", text("http://x/")}, {"expect_status", num(65536 + 200)}});
  EXPECT_FALSE(std::get<WaitHttp>(huge).expect_status);

  const InitAction run = from_spec("init.run", {{"command", text("true")}, {"timeout", text("10s")}});
  EXPECT_EQ(std::get<init_actions::Run>(run).timeout, 300s);  // a text is never read as a number
  const InitAction negative = from_spec("init.wait_tcp", {{"host", text("h")}, {"port", num(1)},
                                                          {"timeout", ParamValue{std::int64_t{-5}}}});
  // A negative number is not taken as a duration, and the default of 30 s remains.
  EXPECT_EQ(std::get<WaitTcp>(negative).timeout, 30s);
}

TEST(FromSpec, RefusesUnknownActionsAndBadParameters) {
  const struct {
    std::string_view uses;
    Params with;
    std::string_view message;
  } cases[] = {
      {"init.Run", {{"command", text("x")}}, "Unknown init action: init.Run"},
      {" init.run", {{"command", text("x")}}, "Unknown init action:  init.run"},
      {"init.wait_tcp", {{"port", num(80)}}, "Invalid parameters for action 'init.wait_tcp': missing 'host' parameter"},
      {"init.wait_tcp", {{"host", text("h")}, {"port", text("8080")}},
       "Invalid parameters for action 'init.wait_tcp': missing or invalid 'port' parameter"},
      {"init.wait_tcp", {{"host", text("h")}, {"port", num(70000)}},
       "Invalid parameters for action 'init.wait_tcp': missing or invalid 'port' parameter"},
      {"init.wait_http", {}, "Invalid parameters for action 'init.wait_http': missing 'url' parameter"},
      {"init.run", {{"command", num(1)}}, "Invalid parameters for action 'init.run': missing 'command' parameter"},
  };
  // Each case must throw: the name must match exactly (case or a leading space make it unknown), a
  // port given as text or above 65535 is invalid, and a number given as the command counts as
  // missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      from_spec(c.uses, c.with);
      ADD_FAILURE() << "accepted";
    } catch (const InitActionError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

class ExecuteTest : public ::testing::Test {
 protected:
  // block_on waits for the action to finish and rethrows its InitActionError to the test.
  void run(InitAction action) { rt_.block_on(execute(std::move(action), rt_.blocking().get_executor())); }
  // Returns the thrown error; if the action succeeds the test is marked failed, and a placeholder
  // error is returned only because the function needs a value.
  InitActionError failure(InitAction action) {
    try {
      run(std::move(action));
    } catch (const InitActionError& e) {
      return e;
    }
    ADD_FAILURE() << "action succeeded";
    return InitActionError::unknown_action("none");
  }

  core::AsyncRuntime rt_{2};
};

// A listening socket on 127.0.0.1 and a port that had one and was closed again.
std::uint16_t listening_port(int& fd) {
  // With the address zeroed the port is 0, so the kernel picks a free one, which getsockname reads
  // back; the caller owns fd and must close it.
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

TEST_F(ExecuteTest, TcpWaitSucceedsAtOnceOnAListener) {
  int fd = -1;
  const std::uint16_t port = listening_port(fd);
  const auto start = std::chrono::steady_clock::now();
  run(from_spec("init.wait_tcp", {{"host", text("127.0.0.1")}, {"port", num(port)}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // no retry interval was waited
  ::close(fd);
}

TEST_F(ExecuteTest, TcpWaitOnAClosedPortEndsInItsTimeout) {
  int fd = -1;
  const std::uint16_t port = listening_port(fd);
  ::close(fd);
  // Nothing listens on the closed port any more, so the wait keeps retrying until its 5 s limit,
  // and the message names that limit.
  const InitActionError e = failure(from_spec("init.wait_tcp", {{"host", text("127.0.0.1")}, {"port", num(port)},
                                                                {"timeout", num(5)}}));
  EXPECT_EQ(e.kind(), InitActionError::Kind::TcpFailed);
  EXPECT_EQ(std::string(e.what()), "TCP connection to 127.0.0.1:" + std::to_string(port) + " failed: timeout after 5s");
}

TEST_F(ExecuteTest, HttpWaitMatchesTheExpectedStatus) {
  testing::TestHttpServer server;
  run(from_spec("init.wait_http", {{"url", text(server.url("/status/204"))}}));
  run(from_spec("init.wait_http", {{"url", text(server.url("/status/503"))}, {"expect_status", num(503)}}));
  const InitActionError e = failure(
      from_spec("init.wait_http", {{"url", text(server.url("/status/200"))}, {"expect_status", num(503)}, {"timeout", num(0)}}));
  EXPECT_EQ(std::string(e.what()), "HTTP request to " + server.url("/status/200") + " failed: timeout after 0s");
  // An unusable URL is retried like any failure and ends in the time-out.
  EXPECT_STREQ(failure(from_spec("init.wait_http", {{"url", text("::not a url")}, {"timeout", num(0)}})).what(),
               "HTTP request to ::not a url failed: timeout after 0s");
}

TEST_F(ExecuteTest, CommandsReportTheirExitAndTimeout) {
  run(from_spec("init.run", {{"command", text("true")}}));
  const InitActionError exit3 = failure(from_spec("init.run", {{"command", text("echo out; echo err >&2; exit 3")}}));
  EXPECT_EQ(exit3.code(), 3);
  EXPECT_STREQ(exit3.what(), "Command 'echo out; echo err >&2; exit 3' failed with exit code 3");
  EXPECT_EQ(exit3.stdout_text(), "out\n");
  EXPECT_EQ(exit3.debug_text(),
            "CommandFailed { command: \"echo out; echo err >&2; exit 3\", code: 3, stdout: \"out\\n\", stderr: \"err\\n\" }");
  // The shell kills itself with a signal, so there is no exit code, and the error reports -1.
  EXPECT_EQ(failure(from_spec("init.run", {{"command", text("kill -9 $$")}})).code(), -1);
  // sleep 2 against a 1 s limit ends as Timeout rather than as a failed command.
  const InitActionError slow = failure(from_spec("init.run", {{"command", text("sleep 2")}, {"timeout", num(1)}}));
  EXPECT_EQ(slow.kind(), InitActionError::Kind::Timeout);
  EXPECT_STREQ(slow.what(), "Timeout exceeded: 1s");
}

// What a timed-out command started ends with it, not when it likes.
TEST_F(ExecuteTest, ATimedOutCommandIsEndedWithWhatItStarted) {
  // The file name carries this process's id, so concurrent test runs do not share it.
  const std::string pid_file = "/tmp/orvane-init-run-" + std::to_string(::getpid());
  const InitActionError slow = failure(
      from_spec("init.run", {{"command", text("sleep 60 & echo $! > " + pid_file + "; wait")}, {"timeout", num(1)}}));
  EXPECT_EQ(slow.kind(), InitActionError::Kind::Timeout);
  std::string pid;
  std::ifstream(pid_file) >> pid;
  std::remove(pid_file.c_str());
  ASSERT_FALSE(pid.empty());
  // Ended now; the machine's init may not have collected it yet.
  std::string stat;
  // Polls up to 500 times at 20 ms, about 10 s, until the stat file is gone or shows the process
  // as a zombie.
  for (int i = 0; i < 500; ++i) {
    stat.clear();
    // stat has the process name in parentheses followed by the state letter, so ") Z" marks a
    // zombie.
    std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
    if (stat.empty() || stat.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
}

}  // namespace
}  // namespace orvane::init_actions
