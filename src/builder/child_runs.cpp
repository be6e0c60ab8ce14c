#include "child_runs.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "orvane/core/unique_fd.h"

namespace orvane::builder {
namespace {

core::UniqueFd null_input() {
  core::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::system_error(errno, std::system_category(), "failed to open /dev/null");
  return fd;
}

}  // namespace

boost::asio::awaitable<core::ProcessResult> run_captured(Pool pool, std::vector<std::string> argv) {
  const core::UniqueFd input = null_input();
  co_return co_await core::run_process(pool, std::move(argv), core::ChildDescriptors{input.get(), -1, -1, -1});
}

boost::asio::awaitable<core::ProcessResult> run_streamed(Pool pool, std::vector<std::string> argv,
                                                         std::function<void(std::string_view, bool)> on_output) {
  const core::UniqueFd input = null_input();
  co_return co_await core::run_process_streaming(pool, std::move(argv), std::move(on_output), input.get());
}

}  // namespace orvane::builder
