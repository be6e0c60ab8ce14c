/*
 * Starts a program with posix_spawnp and awaits its end from a coroutine, capturing or forwarding
 * its output, with an optional time-out and a kill of its process group on cancellation. spawn
 * sets up the descriptors, signal state and a new process group, and returns the pid with a pidfd
 * and the capture pipes' read ends. A shared Watch then waits on one strand for the pidfd to
 * become readable and for both pipes to reach end of file. It completes the awaiting handler only
 * once the child is reaped and both streams are closed. watch_process and process_ended_within let
 * callers wait on any pid within a time limit.
 */
#include "orvane/core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cassert>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include "orvane/core/unique_fd.h"

extern char** environ;

namespace orvane::core {
namespace {

namespace asio = boost::asio;
using Completion = void(boost::system::error_code, ProcessResult);

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// O_CLOEXEC keeps both ends out of programs started later; the child gets the write end only
// through its dup2 action, whose copy does not carry the flag.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "failed to create pipe");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A copy above the descriptors a child is given, so that the dup2 actions cannot overwrite one
// another's sources.
UniqueFd high_copy(int fd) {
  if (fd < 0) return UniqueFd();
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (copy < 0) throw std::system_error(errno, std::system_category(), "failed to duplicate a child's descriptor");
  return UniqueFd(copy);
}

struct Spawned {
  pid_t pid = -1;
  UniqueFd exit_watch;  // the child's pidfd
  UniqueFd out;         // read ends of the capturing pipes, when capturing
  UniqueFd err;
};

// Kills the whole group (negative pid) and then waits for the child, retrying when a signal
// interrupts the wait, so that no zombie remains.
void reap_at_once(pid_t pid) {
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Spawned spawn(const std::vector<std::string>& argv, const ProcessOptions& given) {
  assert(!argv.empty());
  std::optional<Pipe> out;
  std::optional<Pipe> err;
  // A negative stdout_fd or stderr_fd asks for capture through a new pipe; otherwise the given
  // descriptor is passed through.
  if (given.stdout_fd < 0) out = make_pipe();
  if (given.stderr_fd < 0) err = make_pipe();
  const UniqueFd in_copy = high_copy(given.stdin_fd);
  const UniqueFd out_copy = high_copy(given.stdout_fd);
  const UniqueFd err_copy = high_copy(given.stderr_fd);
  const UniqueFd extra_copy = high_copy(given.extra_fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_copy) posix_spawn_file_actions_adddup2(&actions, in_copy.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out ? out->write.get() : out_copy.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err ? err->write.get() : err_copy.get(), STDERR_FILENO);
  // Everything from 3 up, or from 4 when extra_fd is placed at 3, is closed in the child, which
  // also drops the high copies and the pipe read ends.
  int first_closed = STDERR_FILENO + 1;
  if (extra_copy) {
    posix_spawn_file_actions_adddup2(&actions, extra_copy.get(), 3);
    first_closed = 4;
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // All signals are reset to their default action and none are blocked, so this process's
  // dispositions and mask do not carry into the child.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own group, so that ending it also ends whatever it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  // The program would see each argument only up to a NUL: another command than the one given.
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) {
      throw std::system_error(EINVAL, std::system_category(), "an argument of the program holds a NUL byte");
    }
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number rather than setting errno.
  if (rc != 0) throw std::system_error(rc, std::system_category(), "failed to start " + argv[0]);

  // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  UniqueFd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // Without a pidfd the child could not be awaited, so it is killed and reaped before the error is
  // thrown.
  if (!exit_watch) {
    const int error = errno;
    reap_at_once(pid);
    throw std::system_error(error, std::system_category(), "failed to watch " + argv[0]);
  }
  // The write ends and the copies close on return, so each read end sees end of file once the
  // child and its descendants close theirs.
  return {pid, std::move(exit_watch), out ? std::move(out->read) : UniqueFd(), err ? std::move(err->read) : UniqueFd()};
}

// Watches one child on a strand of the awaiting coroutine's executor: its exit, its two
// captured streams, its time-out and the grace period after SIGTERM. Every handler holds the
// watch, so it lives until the child is reaped; should the executor go first, the destructor
// kills and reaps the child.
class Watch : public std::enable_shared_from_this<Watch> {
 public:
  Watch(const asio::any_io_executor& executor, Spawned child, const ProcessOptions& options)
      : strand_(asio::make_strand(executor)),
        pid_(child.pid),
        exit_(strand_, child.exit_watch.release()),
        deadline_(strand_),
        grace_(strand_),
        timeout_(options.timeout),
        kill_grace_(options.kill_grace),
        on_output_(options.on_output) {
    if (child.out) out_.pipe.emplace(strand_, child.out.release());
    if (child.err) err_.pipe.emplace(strand_, child.err.release());
    out_.sink = &result_.stdout_text;
    err_.sink = &result_.stderr_text;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    // Runs only when no handler holds the watch any more; a child that was never reaped is killed
    // with its group at that point.
    if (!reaped_) reap_at_once(pid_);
  }

  void start(asio::any_completion_handler<Completion> handler) {
    // Cancelling the awaiting operation reaches abandon through a weak pointer, so a slot that
    // outlives the watch does nothing.
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this()](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (const std::shared_ptr<Watch> self = weak.lock()) self->abandon();
      });
    }
    // All state is touched only on the strand. The handler is stored first, so that
    // finish_when_done has something to complete.
    asio::dispatch(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
      self->handler_.emplace(std::move(handler));
      self->watch_exit();
      self->read(self->out_);
      self->read(self->err_);
      if (self->timeout_) {
        self->deadline_.expires_after(*self->timeout_);
        self->deadline_.async_wait([self](boost::system::error_code ec) {
          if (ec) return;
          self->result_.timed_out = true;
          self->terminate();
        });
      }
    });
  }

 private:
  struct Stream {
    std::optional<asio::posix::stream_descriptor> pipe;  // open while there is more to read
    std::string* sink = nullptr;
    std::array<char, 16384> buffer{};
  };

  void abandon() {
    asio::dispatch(strand_, [self = shared_from_this()] {
      self->aborted_ = true;
      self->terminate();
    });
  }

  void watch_exit() {
    exit_.async_wait(asio::posix::descriptor_base::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      self->on_exit();
    });
  }

  void on_exit() {
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(pid_, &status, WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) {  // not yet: the descriptor was readable for another reason
      watch_exit();
      return;
    }
    reaped_ = true;
    exited_ = true;
    // The exit code and signal are set only when waitpid reported this child. A failed waitpid
    // sets neither, but the child is still treated as gone.
    if (waited == pid_ && WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (waited == pid_ && WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    // The child is gone, so a pending SIGKILL after the grace period is dropped. If termination
    // had begun, the rest of its group is killed and reading stops.
    grace_.cancel();
    if (terminating_) end_the_rest();
    finish_when_done();
  }

  void read(Stream& stream) {
    if (!stream.pipe) return;
    stream.pipe->async_read_some(asio::buffer(stream.buffer),
                                 [self = shared_from_this(), &stream](boost::system::error_code ec, std::size_t n) {
                                   const std::string_view bytes(stream.buffer.data(), n);
                                   // With on_output set, the bytes go to the callback, tagged true
                                   // for stderr, and are not kept in the result. Without it they
                                   // are appended to stdout_text or stderr_text.
                                   if (!self->on_output_) {
                                     stream.sink->append(bytes);
                                   } else if (n > 0) {
                                     self->on_output_(bytes, &stream == &self->err_);
                                   }
                                   // Any error, end of file included, closes the stream, and the
                                   // watch can finish only after both streams are closed.
                                   if (!ec) {
                                     self->read(stream);
                                     return;
                                   }
                                   stream.pipe.reset();  // end of file, or given up
                                   self->finish_when_done();
                                 });
  }

  // The time-out passed or the waiter left: SIGTERM to the group, SIGKILL after the grace.
  void terminate() {
    if (terminating_ || finished_) return;
    terminating_ = true;
    deadline_.cancel();
    // A child that has already exited gets no SIGTERM; only its group and pipes remain to be
    // ended.
    if (exited_) {
      end_the_rest();
      return;
    }
    ::kill(-pid_, SIGTERM);
    grace_.expires_after(kill_grace_);
    grace_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // SIGKILL goes to the group only if the grace period elapsed and the child has not exited;
      // on_exit cancels grace_ to prevent it.
      if (!ec && !self->exited_) ::kill(-self->pid_, SIGKILL);
    });
  }

  // The child itself is gone: what is left of its group, and its output, is not waited for.
  void end_the_rest() {
    ::kill(-pid_, SIGKILL);
    // Cancelling the reads completes them with an error, which closes each stream.
    // finish_when_done can then proceed even while descendants still hold the write ends.
    for (Stream* stream : {&out_, &err_}) {
      if (stream->pipe) stream->pipe->cancel();
    }
  }

  void finish_when_done() {
    // Proceeds only when the child is reaped, both streams are closed and a handler is stored, and
    // then only once.
    if (finished_ || !exited_ || out_.pipe || err_.pipe || !handler_) return;
    finished_ = true;
    deadline_.cancel();
    asio::any_completion_handler<Completion> handler = std::move(*handler_);
    handler_.reset();
    if (asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler); slot.is_connected()) slot.clear();
    const boost::system::error_code ec = aborted_ ? asio::error::operation_aborted : boost::system::error_code();
    // The handler runs on its own associated executor, with the strand as the fallback; result_ is
    // moved into the call.
    const auto executor = asio::get_associated_executor(handler, strand_);
    asio::dispatch(executor, [handler = std::move(handler), ec, result = std::move(result_)]() mutable {
      std::move(handler)(ec, std::move(result));
    });
  }

  asio::strand<asio::any_io_executor> strand_;
  pid_t pid_;
  asio::posix::stream_descriptor exit_;
  Stream out_;
  Stream err_;
  asio::steady_timer deadline_;
  asio::steady_timer grace_;
  std::optional<std::chrono::nanoseconds> timeout_;
  std::chrono::nanoseconds kill_grace_;
  std::function<void(std::string_view, bool)> on_output_;
  std::optional<asio::any_completion_handler<Completion>> handler_;
  ProcessResult result_;
  bool reaped_ = false;
  bool exited_ = false;
  bool terminating_ = false;
  bool aborted_ = false;
  bool finished_ = false;
};

struct StartWatch {
  template <class Handler>
  void operator()(Handler&& handler, std::shared_ptr<Watch> watch) const {
    watch->start(std::forward<Handler>(handler));
  }
};

}  // namespace

asio::awaitable<ProcessResult> run_process(std::vector<std::string> argv, ProcessOptions options) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // spawn runs before the watch exists. If posix_spawnp fails there is no child, and if the pidfd
  // fails the child is reaped before the throw.
  auto watch = std::make_shared<Watch>(executor, spawn(argv, options), options);
  // Initiation hands the handler to Watch::start. The coroutine resumes with the process result,
  // or the operation_aborted code is thrown when it was cancelled.
  auto ended = asio::async_initiate<const asio::use_awaitable_t<>&, Completion>(StartWatch{}, asio::use_awaitable,
                                                                                std::move(watch));
  co_return co_await std::move(ended);
}

UniqueFd watch_process(pid_t pid) {
  UniqueFd watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // A process that is already gone (ESRCH) yields an empty handle instead of an exception.
  if (!watch && errno != ESRCH) throw std::system_error(errno, std::system_category(), "failed to watch a process");
  return watch;
}

asio::awaitable<bool> process_ended_within(const UniqueFd& watch, std::chrono::nanoseconds timeout) {
  pollfd ready{watch.get(), POLLIN, 0};
  if (::poll(&ready, 1, 0) > 0) co_return true;
  if (timeout <= std::chrono::nanoseconds::zero()) co_return false;
  // asio is given a duplicate and closes that one, so the caller's watch stays open.
  UniqueFd copy(::fcntl(watch.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) throw std::system_error(errno, std::system_category(), "failed to duplicate a process watch");
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor ended(executor, copy.release());
  asio::steady_timer deadline(executor, timeout);
  using namespace asio::experimental::awaitable_operators;
  // Whichever comes first, the pidfd becoming readable or the deadline, wins and the other wait is
  // cancelled; index 0 means the process ended.
  const auto first = co_await (ended.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable) ||
                               deadline.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

}  // namespace orvane::core
