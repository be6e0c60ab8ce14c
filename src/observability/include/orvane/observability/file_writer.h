#pragma once
// The rolling log file: a bounded queue that logging threads fill without ever waiting, and a
// writer thread that appends the lines to the current file of the directory. The file name
// follows the UTC date (or hour); a new file begins at the first write after a boundary, and
// old files are never deleted.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/observability/observability.h"

namespace orvane::observability {

// Enough for bursts of a busy process; past it lines are dropped, never waited for.
inline constexpr std::size_t kLogQueueCapacity = 128'000;

// "prefix.YYYY-MM-DD" (Daily), "prefix.YYYY-MM-DD-HH" (Hourly) or "prefix" (Never), in UTC;
// an empty prefix leaves the date alone.
std::string log_file_name(std::string_view prefix, LogRotation rotation,
                          std::chrono::system_clock::time_point now);

// Thread-safe FIFO of lines with a fixed capacity.
class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity);
  // False, and the line is dropped, when the queue is full or closed.
  bool push(std::string line);
  // Waits for lines and takes all of them, oldest first. Empty once closed and drained.
  std::vector<std::string> take_all();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  std::size_t capacity_;
  bool closed_ = false;
};

class FileWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Creates the directory (with missing parents), opens the current file for appending and
  // starts the writer thread. Throws ObservabilityError(LoggingInit), with the cause nested.
  explicit FileWriter(const LogFileConfig& config, std::size_t capacity = kLogQueueCapacity,
                      Clock clock = {});
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  const std::shared_ptr<LineQueue>& queue() const noexcept { return queue_; }

  // Closes the queue and waits, at most a second, for the thread to write what is queued and
  // end; later lines are dropped. Idempotent.
  void release();

 private:
  struct State;
  std::shared_ptr<LineQueue> queue_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace orvane::observability
