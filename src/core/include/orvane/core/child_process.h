#pragma once
// The one way the process runs another program. A child starts from an argument vector (no
// shell unless the caller names one as the program) in a process group of its own; it inherits
// standard input, the environment and the working directory unless given descriptors of its
// own, every other descriptor is closed in it, and its signal handling is reset to the
// defaults. It is watched on the awaiting coroutine's executor (its exit through a pidfd, its
// captured output through the pipes), so no thread waits for it. However the wait ends, the
// child is ended and reaped: past its time-out, or when the awaiting coroutine is cancelled,
// its whole group gets SIGTERM and, after the grace period, SIGKILL; when the executor is
// destroyed first, the group gets SIGKILL at once.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/unique_fd.h"

namespace orvane::core {

struct ProcessOptions {
  // Descriptors the child gets in place of the defaults, -1 meaning the default. Borrowed: they
  // need stay open only until run_process has started the child, and stay the caller's.
  int stdin_fd = -1;   // default: inherited
  int stdout_fd = -1;  // default: captured into ProcessResult
  int stderr_fd = -1;  // default: captured
  int extra_fd = -1;   // the child's descriptor 3; default: none
  // Counted from the start; absent: the child may run as long as it likes.
  std::optional<std::chrono::nanoseconds> timeout;
  // Between SIGTERM and SIGKILL to the child's group.
  std::chrono::nanoseconds kill_grace = std::chrono::seconds(2);
  // When set, captured output goes here as it is read (the bytes, and whether they came from
  // standard error) instead of into ProcessResult; pieces are not lines. Called on a strand of
  // the awaiting coroutine's executor, in the order read; it must not throw.
  std::function<void(std::string_view bytes, bool from_stderr)> on_output;
};

struct ProcessResult {
  int exit_code = -1;         // the exit status, or -1 when a signal ended the child
  std::optional<int> signal;  // the signal that ended it
  bool timed_out = false;     // the time-out passed first and the group was ended
  std::string stdout_text;    // raw bytes as the child wrote them, when captured
  std::string stderr_text;
};

// Runs argv (argv[0] looked up in PATH) until the child has ended and its captured output has
// been read to its end (after a time-out, only what came before the child ended). Throws
// std::system_error when the program cannot be started (its errno, for instance ENOENT), and
// boost::system::system_error with operation_aborted when the awaiting coroutine is cancelled,
// once the child is reaped. An empty argv is a caller's bug.
boost::asio::awaitable<ProcessResult> run_process(std::vector<std::string> argv, ProcessOptions options = {});

// A process of any parent (a container's init, say) watched for its end: a pidfd that turns
// readable once the process has ended. Open it before signalling the process, so that a later
// process with the same id cannot stand in for it. Empty when no process has that id; throws
// std::system_error for any other failure.
UniqueFd watch_process(pid_t pid);
// Whether the watched process ends within `timeout`, waited for on the awaiting coroutine's
// executor (no thread blocks). The descriptor stays the caller's.
boost::asio::awaitable<bool> process_ended_within(const UniqueFd& watch, std::chrono::nanoseconds timeout);

}  // namespace orvane::core
