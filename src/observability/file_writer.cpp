/*
 * Logging threads push lines into a LineQueue that drops them once it is full or closed, and one
 * writer thread drains it. The thread shares a State with the FileWriter; it takes every queued
 * line at once, rolls to the file named for the current UTC date or hour, and appends the batch.
 * The constructor validates the prefix and opens the first file before it starts the thread.
 * release() closes the queue, which lets take_all() return empty once drained, and waits up to
 * kReleaseWait for the thread's done flag before detaching it.
 */
#include "orvane/observability/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "json_text.h"

namespace orvane::observability {
namespace {

constexpr auto kReleaseWait = std::chrono::seconds(1);

int open_for_append(const std::filesystem::path& path) {
  // O_APPEND puts each write at the end of the file even when something else appends too; 0644 is
  // reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  return fd;
}

void append_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it; the lines are lost
    }
    // A short write, say 100 of 300 bytes, leaves 200 bytes for the next pass of the loop.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::string log_file_name(std::string_view prefix, LogRotation rotation, std::chrono::system_clock::time_point now) {
  if (rotation == LogRotation::Never) return std::string(prefix);
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // gmtime_r gives UTC and, unlike gmtime, keeps no shared buffer.
  gmtime_r(&t, &tm);
  std::string date = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (rotation == LogRotation::Hourly) date += fmt::format("-{:02}", tm.tm_hour);
  // With an empty prefix the name is the date alone, with no leading dot.
  if (prefix.empty()) return date;
  return fmt::format("{}.{}", prefix, date);
}

LineQueue::LineQueue(std::size_t capacity) : capacity_(capacity) {}

bool LineQueue::push(std::string line) {
  {
    std::scoped_lock lock(mutex_);
    if (closed_ || lines_.size() >= capacity_) return false;
    lines_.push_back(std::move(line));
  }
  // Notifying after the lock is released spares the woken thread from blocking on the mutex at
  // once.
  ready_.notify_one();
  return true;
}

std::vector<std::string> LineQueue::take_all() {
  std::unique_lock lock(mutex_);
  // Lines are taken whenever any are present, so an empty result only happens after close() and a
  // full drain; the writer loop ends on it.
  ready_.wait(lock, [this] { return closed_ || !lines_.empty(); });
  std::vector<std::string> taken(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return taken;
}

void LineQueue::close() {
  {
    std::scoped_lock lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

// Shared with the writer thread, which may outlive a release that stopped waiting for it.
struct FileWriter::State {
  std::filesystem::path directory;
  std::string prefix;
  LogRotation rotation = LogRotation::Daily;
  Clock clock;
  std::string current_name;
  std::string failed_name;  // not retried until the name changes again
  int fd = -1;

  std::mutex done_mutex;
  std::condition_variable done_signal;
  bool done = false;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // Moves to the file of the current date or hour, keeping the old one when that fails.
  void roll() {
    std::string name = log_file_name(prefix, rotation, clock());
    // A name that failed to open is tried again only after the date or hour moves on, so a bad
    // file costs one message per period, not per batch.
    if (name == current_name || name == failed_name) return;
    try {
      // The new file is opened before the old one is closed, so a failure leaves writes going to
      // the old file.
      const int next = open_for_append(directory / name);
      ::close(fd);
      fd = next;
      current_name = std::move(name);
      failed_name.clear();
    } catch (const std::system_error& e) {
      const std::string text = fmt::format("Couldn't create writer for logs: {}\n", e.what());
      append_all(STDERR_FILENO, text);
      failed_name = std::move(name);
    }
  }

  // The writer thread: until the queue is closed and drained.
  void run(LineQueue& queue) {
    std::string batch;
    for (std::vector<std::string> lines = queue.take_all(); !lines.empty(); lines = queue.take_all()) {
      // Rolling once per batch starts a new file at the first write after a boundary.
      roll();
      batch.clear();
      for (const std::string& line : lines) batch += line;
      append_all(fd, batch);
    }
    {
      std::scoped_lock lock(done_mutex);
      done = true;
    }
    done_signal.notify_all();
  }
};

FileWriter::FileWriter(const LogFileConfig& config, std::size_t capacity, Clock clock)
    : queue_(std::make_shared<LineQueue>(capacity)), state_(std::make_shared<State>()) {
  using Kind = ObservabilityError::Kind;
  if (!valid_utf8(config.file_prefix)) {
    throw ObservabilityError(Kind::LoggingInit, "filename prefix must be a valid UTF-8 string");
  }
  state_->directory = config.directory;
  state_->prefix = config.file_prefix;
  state_->rotation = config.rotation;
  state_->clock = clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); };
  try {
    state_->current_name = log_file_name(state_->prefix, state_->rotation, state_->clock());
    // Only Never rotation with an empty prefix yields an empty name.
    if (state_->current_name.empty()) {
      throw std::invalid_argument("a log file that never rotates needs a file prefix for its name");
    }
    std::filesystem::create_directories(state_->directory);
    state_->fd = open_for_append(state_->directory / state_->current_name);
  } catch (...) {
    std::throw_with_nested(ObservabilityError(Kind::LoggingInit, "initializing rolling file appender failed"));
  }
  try {
    // The lambda holds both shared pointers, so a detached thread still has its State and queue.
    thread_ = std::thread([state = state_, queue = queue_] { state->run(*queue); });
  } catch (...) {
    std::throw_with_nested(ObservabilityError(Kind::LoggingInit, "failed to start the log file writer thread"));
  }
}

FileWriter::~FileWriter() { release(); }

void FileWriter::release() {
  // After a join or a detach the thread is no longer joinable, which makes a second call return
  // here.
  if (!thread_.joinable()) return;
  queue_->close();
  std::unique_lock lock(state_->done_mutex);
  if (state_->done_signal.wait_for(lock, kReleaseWait, [this] { return state_->done; })) {
    lock.unlock();
    thread_.join();
  } else {
    // A stuck disk must not hold up the process end; the thread finishes on its own.
    thread_.detach();
  }
}

}  // namespace orvane::observability
