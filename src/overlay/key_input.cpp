/*
 * Puts a whole text into a fresh pipe and returns only the read end. The write end closes when the
 * function returns, so a child reading the pipe gets the text and then end of file.
 */
#include "key_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "orvane/core/os_error.h"
#include "orvane/overlay/overlay_error.h"

namespace orvane::overlay {
namespace {

[[noreturn]] void fail_io(int error_number) {
  throw OverlayError(OverlayError::Kind::Io, core::os_error_text(error_number));
}

}  // namespace

core::UniqueFd input_holding(const std::string& text) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail_io(errno);
  core::UniqueFd read_end(fds[0]);
  const core::UniqueFd write_end(fds[1]);
  std::size_t written = 0;
  // Short writes resume at the offset already reached, and an interrupted write is retried.
  while (written < text.size()) {
    const ssize_t n = ::write(write_end.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_io(errno);
    if (n == 0) fail_io(EIO);  // the pipe took nothing
    written += static_cast<std::size_t>(n);
  }
  return read_end;
}

}  // namespace orvane::overlay
