#include "orvane/core/child_process.h"
#include "orvane/core/notify.h"
#include "orvane/core/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <cerrno>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>

extern char** environ;

namespace orvane::core {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "failed to create pipe");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct Spawned {
  pid_t pid;
  UniqueFd out;
  UniqueFd err;
};

// A copy above the descriptors a child is given, so that the dup2 actions cannot overwrite one
// another's sources.
UniqueFd high_copy(int fd) {
  if (fd < 0) return UniqueFd();
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (copy < 0) throw std::system_error(errno, std::system_category(), "failed to duplicate a child's descriptor");
  return UniqueFd(copy);
}

Spawned spawn(const std::vector<std::string>& argv, const ChildDescriptors& given) {
  assert(!argv.empty());
  std::optional<Pipe> out;
  std::optional<Pipe> err;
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
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::system_category(), "failed to start " + argv[0]);
  return {pid, out ? std::move(out->read) : UniqueFd(), err ? std::move(err->read) : UniqueFd()};
}

// Receives what the child writes: stream 0 is standard output, 1 standard error.
using OutputSink = std::function<void(int stream, std::string_view bytes)>;

// Blocking: drains the pipes until the child closes them, then reaps it. Without a sink the
// output is kept in the result.
ProcessResult collect(Spawned child, const OutputSink& sink = {}) {
  ProcessResult result;
  pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
  std::string* texts[2] = {&result.stdout_text, &result.stderr_text};
  int open = (child.out ? 1 : 0) + (child.err ? 1 : 0);
  char buffer[16384];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; the wait below still reaps the child
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (sink) {
          sink(i, std::string_view(buffer, static_cast<std::size_t>(n)));
        } else {
          texts[i]->append(buffer, static_cast<std::size_t>(n));
        }
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) throw std::system_error(errno, std::system_category(), "failed to wait for child process");
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

struct Outcome {
  ProcessResult result;
  std::exception_ptr failure;
};

using OutcomeChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

// The collector owns the channel with the waiter, so an abandoned wait drops only the result.
std::shared_ptr<OutcomeChannel> start(boost::asio::thread_pool::executor_type pool, const std::vector<std::string>& argv,
                                      const ChildDescriptors& descriptors, const boost::asio::any_io_executor& waiter) {
  auto channel = std::make_shared<OutcomeChannel>(waiter, 1);
  auto child = std::make_shared<Spawned>(spawn(argv, descriptors));
  boost::asio::post(pool, [channel, child] {
    Outcome outcome;
    try {
      outcome.result = collect(std::move(*child));
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    channel->try_send(boost::system::error_code(), std::move(outcome));
  });
  return channel;
}

ProcessResult unpack(Outcome outcome) {
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  return std::move(outcome.result);
}

// What a streaming run shares between the collecting pool thread and the awaiting coroutine.
struct Stream {
  std::mutex mutex;
  std::deque<std::pair<int, std::string>> pieces;
  std::optional<Outcome> end;
  Notify arrived;
};

}  // namespace

boost::asio::awaitable<ProcessResult> run_process(boost::asio::thread_pool::executor_type pool,
                                                  std::vector<std::string> argv, ChildDescriptors descriptors) {
  auto channel = start(pool, argv, descriptors, co_await boost::asio::this_coro::executor);
  co_return unpack(co_await channel->async_receive(boost::asio::use_awaitable));
}

ProcessResult run_process_blocking(const std::vector<std::string>& argv, const ChildDescriptors& descriptors) {
  return collect(spawn(argv, descriptors));
}

boost::asio::awaitable<ProcessResult> run_process_streaming(boost::asio::thread_pool::executor_type pool,
                                                            std::vector<std::string> argv,
                                                            std::function<void(std::string_view, bool)> on_output,
                                                            int stdin_fd) {
  auto stream = std::make_shared<Stream>();
  auto child = std::make_shared<Spawned>(spawn(argv, ChildDescriptors{stdin_fd, -1, -1, -1}));
  boost::asio::post(pool, [stream, child] {
    Outcome outcome;
    try {
      outcome.result = collect(std::move(*child), [&stream](int index, std::string_view bytes) {
        {
          std::scoped_lock lock(stream->mutex);
          stream->pieces.emplace_back(index, std::string(bytes));
        }
        stream->arrived.notify_one();
      });
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    {
      std::scoped_lock lock(stream->mutex);
      stream->end = std::move(outcome);
    }
    stream->arrived.notify_one();
  });
  while (true) {
    std::deque<std::pair<int, std::string>> pieces;
    std::optional<Outcome> end;
    {
      std::scoped_lock lock(stream->mutex);
      pieces.swap(stream->pieces);
      end = std::move(stream->end);
      stream->end.reset();
    }
    for (const auto& [index, bytes] : pieces) on_output(bytes, index == 1);
    if (end) co_return unpack(std::move(*end));
    co_await stream->arrived.notified();
  }
}

boost::asio::awaitable<std::optional<ProcessResult>> run_process_for(boost::asio::thread_pool::executor_type pool,
                                                                     std::vector<std::string> argv,
                                                                     std::chrono::nanoseconds timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  auto channel = start(pool, argv, {}, executor);
  boost::asio::steady_timer timer(executor, timeout);
  std::variant<Outcome, std::monostate> first =
      co_await (channel->async_receive(boost::asio::use_awaitable) || timer.async_wait(boost::asio::use_awaitable));
  if (Outcome* outcome = std::get_if<Outcome>(&first)) co_return unpack(std::move(*outcome));
  co_return std::nullopt;
}

}  // namespace orvane::core
