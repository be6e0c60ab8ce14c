#pragma once
// The runc program as the production runtime's container library. Each call runs one runc
// command with its state under `root`, standard input /dev/null, and its own JSON log on a
// memory file given as descriptor 3 (a file cannot fill up and block runc the way a pipe can,
// and a container's init that inherits it holds no pipe open). Every call blocks the calling
// thread: run them on the blocking pool. None throws for a refusal of runc: the result says.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::agent::runc {

struct Result {
  bool ran = false;          // false: runc could not be started
  std::string runc_error;    // the "msg" of runc's error lines, joined by "; "
  int exit_code = -1;
  std::optional<int> signal;
  std::string stdout_text;  // when not sent elsewhere
  std::string stderr_text;

  bool ok() const noexcept { return ran && exit_code == 0 && !signal; }
  // runc's own error text, else what its exit says.
  std::string error_text() const;
};

// Where the command's standard output and standard error go; -1: captured (and dropped).
struct Output {
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// "runc --root ROOT --log /proc/self/fd/3 --log-format json ARGS..."
Result run(const std::filesystem::path& root, const std::vector<std::string>& args, Output output = {});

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
Loaded state(const std::filesystem::path& root, const std::string& name);

// Whether runc can be run at all: nothing, or why not.
std::optional<std::string> check_available();

// The process-wide lock around runc's create and start, so that only one container is set up
// at a time. A holder that leaves by an unexpected exception poisons it for good.
struct LibraryLock {
  std::mutex mutex;
  bool poisoned = false;
};
extern LibraryLock LIBRARY_LOCK;

inline constexpr const char* kPoisonedText =
    "failed to acquire container-library lock: poisoned lock: another task failed inside";

}  // namespace orvane::agent::runc
