/*
 * Runs the interactive build view until the user quits or the terminal is released. Each pass
 * drains the queued events, redraws a whole frame, and waits up to kFrameWait for a key.
 */
#include "orvane/builder/build_tui.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <system_error>

#include "build_view.h"
#include "orvane/builder/build_error.h"
#include "orvane/core/os_error.h"
#include "orvane/core/unique_fd.h"
#include "terminal.h"

namespace orvane::builder {
namespace {

constexpr std::chrono::milliseconds kFrameWait{50};

}  // namespace

void run_build_view(EventReceiver& receiver, int input, int output) {
  Terminal terminal(input, output);
  BuildViewState state;
  std::exception_ptr failure;
  try {
    while (state.running && !terminal.released()) {
      // Asked before draining: every send comes before the disconnect, so nothing is missed.
      const bool senders_gone = receiver.disconnected();
      while (std::optional<BuildEvent> event = receiver.try_receive()) apply_event(state, std::move(*event));
      if (senders_gone) apply_disconnect(state);
      Buffer frame(terminal.size());
      render_build_view(state, frame);
      terminal.draw(std::move(frame));
      if (const std::optional<Key> key = terminal.next_key(kFrameWait)) handle_key(state, *key);
    }
  } catch (const std::system_error&) {
    failure = std::current_exception();
  }
  terminal.restore();  // a failure here is the one reported
  if (failure) std::rethrow_exception(failure);
}

void run_build_tui(EventReceiver receiver) {
  try {
    core::UniqueFd tty;
    int input = STDIN_FILENO;
    // When stdin is not a terminal, keys are read from /dev/tty instead. O_NOCTTY keeps the open
    // from making it the controlling terminal.
    if (::isatty(STDIN_FILENO) == 0) {
      tty = core::UniqueFd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
      if (!tty) throw std::system_error(errno, std::system_category(), "opening the terminal");
      input = tty.get();
    }
    run_build_view(receiver, input, STDOUT_FILENO);
  } catch (const std::system_error& e) {
    // A system error from the view or from opening /dev/tty becomes an IoError, with the original
    // nested as its cause.
    throw_over_current(BuildError(BuildError::Kind::IoError, core::os_error_text(e.code())));
  }
}

}  // namespace orvane::builder
