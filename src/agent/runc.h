#pragma once
// The runc program as the production runtime's container library. Each call runs one runc
// command as a child process watched on the event loop (no thread waits for it), with its state
// under `root`, standard input /dev/null, and its own JSON log on a memory file given as
// descriptor 3 (a file cannot fill up and block runc the way a pipe can, and a container's init
// that inherits it holds no pipe open). None throws for a refusal of runc: the result says.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/semaphore.h"

namespace orvane::agent::runc {

// The commands that end on their own (all but exec) are ended past this.
inline constexpr std::chrono::seconds kCommandTimeout{60};

struct Result {
  bool ran = false;          // false: runc could not be started
  std::string runc_error;    // the "msg" of runc's error lines, joined by "; "
  int exit_code = -1;
  std::optional<int> signal;
  bool timed_out = false;    // ended past its time-out
  std::string stdout_text;   // when not sent elsewhere
  std::string stderr_text;

  bool ok() const noexcept { return ran && !timed_out && exit_code == 0 && !signal; }
  // runc's own error text, else what its exit says.
  std::string error_text() const;
};

// Where the command's standard output and standard error go; -1: captured.
struct Output {
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// "runc --root ROOT --log /proc/self/fd/3 --log-format json ARGS...", ended past `timeout`.
boost::asio::awaitable<Result> run(std::filesystem::path root, std::vector<std::string> args, Output output = {},
                                   std::optional<std::chrono::nanoseconds> timeout = kCommandTimeout);

struct State {
  std::string status;  // "creating", "created", "running", "stopped" or "paused"
  std::optional<std::uint32_t> pid;
};

// The container's saved state with its status refreshed from its process; runc's error text
// when it cannot be loaded.
struct Loaded {
  std::optional<State> state;
  std::string error;
};
boost::asio::awaitable<Loaded> state(std::filesystem::path root, std::string name);

// Throws std::system_error when runc cannot be started, AgentError when it fails to answer.
boost::asio::awaitable<void> check_available();

// The process-wide lock around runc's create and start, so that only one container is set up
// at a time. A holder that leaves by an unexpected exception poisons it for good.
struct LibraryLock {
  core::AsyncSemaphore gate{1};
  std::atomic<bool> poisoned{false};
};
extern LibraryLock LIBRARY_LOCK;

inline constexpr const char* kPoisonedText =
    "failed to acquire container-library lock: poisoned lock: another task failed inside";

}  // namespace orvane::agent::runc
