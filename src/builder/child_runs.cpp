/*
 * Runs a program through core's run_process with its standard input on /dev/null, throwing
 * std::system_error if that file cannot be opened.
 */
#include "child_runs.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "orvane/core/unique_fd.h"

namespace orvane::builder {

boost::asio::awaitable<core::ProcessResult> run_child(std::vector<std::string> argv, core::ProcessOptions options) {
  // input lives in the coroutine frame, so it stays open until the awaited run ends.
  const core::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!input) throw std::system_error(errno, std::system_category(), "failed to open /dev/null");
  options.stdin_fd = input.get();
  co_return co_await core::run_process(std::move(argv), std::move(options));
}

}  // namespace orvane::builder
