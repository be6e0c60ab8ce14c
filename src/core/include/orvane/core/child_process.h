#pragma once
// Child processes of the agent, started from an argument vector (no shell is involved unless
// the caller names one as the program). The child inherits standard input, the environment and
// the working directory unless the caller hands it descriptors of its own; every other
// descriptor is closed in it, standard output and standard error are piped back when no
// descriptor is given for them, signal handling is reset to the defaults. Whatever the caller
// does, the child is always reaped: a pool thread collects its output and waits for it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

struct ProcessResult {
  int exit_code = -1;         // the exit status, or -1 when a signal ended the child
  std::optional<int> signal;  // the signal that ended it
  std::string stdout_text;    // raw bytes as the child wrote them; empty when not piped
  std::string stderr_text;
};

// Descriptors the child gets in place of the defaults, -1 meaning the default. Borrowed: they
// need stay open only until the child has started, and stay the caller's to close.
struct ChildDescriptors {
  int stdin_fd = -1;   // default: inherited
  int stdout_fd = -1;  // default: piped back into ProcessResult
  int stderr_fd = -1;
  int extra_fd = -1;   // given to the child as descriptor 3; default: none
};

// Runs argv (argv[0] looked up in PATH) to its end. Throws std::system_error when the program
// cannot be started (its errno, for instance ENOENT) or cannot be waited for; an empty argv is
// a caller's bug.
boost::asio::awaitable<ProcessResult> run_process(boost::asio::thread_pool::executor_type pool,
                                                  std::vector<std::string> argv, ChildDescriptors descriptors = {});

// The same on the calling thread, which it blocks until the child ends: for work that already
// runs on the blocking pool.
ProcessResult run_process_blocking(const std::vector<std::string>& argv, const ChildDescriptors& descriptors = {});

// The same, but gives up waiting after `timeout` and returns nothing; the child is neither
// signalled nor killed then, and it is still reaped (its output dropped) when it ends.
boost::asio::awaitable<std::optional<ProcessResult>> run_process_for(boost::asio::thread_pool::executor_type pool,
                                                                     std::vector<std::string> argv,
                                                                     std::chrono::nanoseconds timeout);

// The same, but each piece of output is handed to `on_output` (the bytes as read, and whether they
// came from standard error) as soon as it is read, on the awaiting coroutine's executor, in the
// order read; the result's texts stay empty. Pieces are not lines: the caller splits them. When
// the awaiting coroutine is abandoned, the rest of the output is dropped and the child still
// reaped. `stdin_fd` is borrowed like the descriptors above (-1: inherited).
boost::asio::awaitable<ProcessResult> run_process_streaming(boost::asio::thread_pool::executor_type pool,
                                                            std::vector<std::string> argv,
                                                            std::function<void(std::string_view, bool)> on_output,
                                                            int stdin_fd = -1);

}  // namespace orvane::core
