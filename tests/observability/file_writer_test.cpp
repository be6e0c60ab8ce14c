/*
 * Tests the log file writer: how log_file_name builds a name from a prefix, a rotation and a time,
 * how the bounded LineQueue refuses lines when full or closed, and how FileWriter drains that
 * queue on its own thread into files. Rotation tests pass a clock that reads an atomic time point,
 * so the test thread can move time while the writer thread reads it. Most tests call release()
 * before reading a file because it writes every queued line before returning. wait_for_content
 * covers the cases where a write must be seen while the writer is still running.
 */
#include "orvane/observability/file_writer.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "files.h"
#include "temp_dir.h"
#include "wait.h"

namespace orvane::observability {
namespace {

using orvane::testing::read_file;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds a UTC time point from calendar fields. For example, utc(2024, 5, 1, 7, 59) is 07:59 on
// 2024-05-01, which gives the suffix 2024-05-01 for daily rotation and 2024-05-01-07 for hourly
// rotation.
std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute = 0) {
  return std::chrono::sys_days{std::chrono::year{year} / month / day} + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

using orvane::testing::TempDir;

// The writer thread works on its own time; wait for what it is bound to do.
void wait_for_content(const fs::path& path, const std::string& content) {
  // If wait_until gives up after 5s, the assertion that follows still fails and shows the content
  // that was actually found.
  orvane::testing::wait_until([&] { return read_file(path) == content; }, 5s);
  ASSERT_EQ(read_file(path), content);
}

TEST(LogFileName, FollowsTheRotation) {
  const auto now = utc(2024, 5, 1, 7, 59);
  // Never uses the prefix alone and ignores the time. An empty prefix leaves the bare date with no
  // leading dot.
  const struct {
    std::string_view prefix;
    LogRotation rotation;
    std::string_view name;
  } cases[] = {
      {"orvane.log", LogRotation::Daily, "orvane.log.2024-05-01"},
      {"orvane.log", LogRotation::Hourly, "orvane.log.2024-05-01-07"},
      {"orvane.log", LogRotation::Never, "orvane.log"},
      {"", LogRotation::Daily, "2024-05-01"},
      {"", LogRotation::Hourly, "2024-05-01-07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_file_name(c.prefix, c.rotation, now), c.name) << c.prefix << ' ' << static_cast<int>(c.rotation);
  }
}

// With capacity 3, a fourth push is refused and that line is lost, while the queued lines stay.
// take_all empties the queue and makes room again. After close, pushes fail, but lines queued
// earlier still come out once, and the next take_all is empty.
TEST(LineQueue, DropsTheNewestLineWhenFull) {
  LineQueue queue(3);
  EXPECT_TRUE(queue.push("1"));
  EXPECT_TRUE(queue.push("2"));
  EXPECT_TRUE(queue.push("3"));
  EXPECT_FALSE(queue.push("4"));
  EXPECT_EQ(queue.take_all(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(queue.push("5"));
  queue.close();
  EXPECT_FALSE(queue.push("6"));
  EXPECT_EQ(queue.take_all(), (std::vector<std::string>{"5"}));
  EXPECT_TRUE(queue.take_all().empty());
}

TEST(FileWriter, ReleaseWritesEveryQueuedLineThenStopsTheFile) {
  TempDir dir;
  // Neither a nor b exists yet, so construction has to create nested directories.
  FileWriter writer({dir.path() / "a" / "b", "orvane.log", LogRotation::Never});
  std::string expected;
  // Every one of the 20000 pushes must be accepted, and release must write them all in order
  // before it returns, so the file can be read with no waiting.
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(writer.queue()->push(line));
    expected += line;
  }
  writer.release();
  EXPECT_EQ(read_file(dir.path() / "a" / "b" / "orvane.log"), expected);
  // Once released, the queue is closed and refuses lines. A second release must leave the file as
  // it was.
  EXPECT_FALSE(writer.queue()->push("late\n"));
  writer.release();
  EXPECT_EQ(read_file(dir.path() / "a" / "b" / "orvane.log"), expected);
}

TEST(FileWriter, AppendsToAnExistingFile) {
  TempDir dir;
  // The earlier content must survive, so the writer appends rather than truncating.
  std::ofstream(dir.path() / "run.log") << "earlier run\n";
  FileWriter writer({dir.path(), "run.log", LogRotation::Never});
  writer.queue()->push("this run\n");
  writer.release();
  EXPECT_EQ(read_file(dir.path() / "run.log"), "earlier run\nthis run\n");
}

TEST(FileWriter, StartsANewFileAtTheFirstWriteAfterABoundary) {
  TempDir dir;
  std::atomic<std::chrono::system_clock::time_point> now{utc(2024, 5, 1, 23, 59)};
  // The day's file already exists right after construction, before any line is pushed.
  FileWriter writer({dir.path(), "orvane", LogRotation::Daily}, kLogQueueCapacity, [&now] { return now.load(); });
  EXPECT_TRUE(fs::exists(dir.path() / "orvane.2024-05-01"));
  writer.queue()->push("before midnight\n");
  wait_for_content(dir.path() / "orvane.2024-05-01", "before midnight\n");
  // Moving the clock past midnight does not create the next day's file by itself. That file
  // appears only when the next line is written.
  now = utc(2024, 5, 2, 0, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "orvane.2024-05-02"));
  writer.queue()->push("after midnight\n");
  writer.release();
  EXPECT_EQ(read_file(dir.path() / "orvane.2024-05-01"), "before midnight\n");
  EXPECT_EQ(read_file(dir.path() / "orvane.2024-05-02"), "after midnight\n");
}

TEST(FileWriter, KeepsThePreviousFileWhenTheNextCannotBeCreated) {
  TempDir dir;
  std::atomic<std::chrono::system_clock::time_point> now{utc(2024, 5, 1, 10)};
  FileWriter writer({dir.path(), "", LogRotation::Hourly}, kLogQueueCapacity, [&now] { return now.load(); });
  writer.queue()->push("ten\n");
  wait_for_content(dir.path() / "2024-05-01-10", "ten\n");
  // Creating the 11 o'clock file fails, so the line for eleven must still land in the 10 o'clock
  // file.
  fs::create_directory(dir.path() / "2024-05-01-11");  // stands in the way of the next file
  now = utc(2024, 5, 1, 11);
  writer.queue()->push("eleven\n");
  writer.release();
  EXPECT_EQ(read_file(dir.path() / "2024-05-01-10"), "ten\neleven\n");
}

TEST(FileWriter, RefusesWhatCannotBecomeALogFile) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "not a directory";
  // Case one puts the directory under a regular file, so it cannot be created. Case two has no
  // prefix and no date suffix, which leaves no file name. Case three's prefix is refused with the
  // UTF-8 message.
  const struct {
    LogFileConfig config;
    std::string_view what;
  } cases[] = {
      {{dir.path() / "plain" / "logs", "orvane", LogRotation::Daily},
       "Failed to initialize logging: initializing rolling file appender failed"},
      {{dir.path(), "", LogRotation::Never}, "Failed to initialize logging: initializing rolling file appender failed"},
      {{dir.path(), "bad\xff", LogRotation::Daily},
       "Failed to initialize logging: filename prefix must be a valid UTF-8 string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.directory.string() + " " + c.config.file_prefix);
    try {
      // Construction must throw. ADD_FAILURE flags any case that builds a writer.
      FileWriter writer(c.config);
      ADD_FAILURE() << "no error";
    } catch (const ObservabilityError& e) {
      EXPECT_EQ(e.kind(), ObservabilityError::Kind::LoggingInit);
      EXPECT_EQ(e.what(), c.what);
    }
  }
}

}  // namespace
}  // namespace orvane::observability
