/*
 * Runs the runc program as a child process and turns its exit, captured output and JSON log into a
 * Result. run puts the state root and a log path naming descriptor 3 ahead of the caller's
 * arguments, then hands core::run_process a /dev/null standard input and a memory file as its
 * extra descriptor. Only after a finish that is not ok does it read that file back, keeping just
 * the messages of error and fatal lines. state runs "runc state NAME" and picks status and pid out
 * of the JSON printed on standard output; check_available runs "runc --version" alone, with no
 * root and no log.
 */
#include "runc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>
#include <utility>

#include "orvane/agent/agent_error.h"
#include "orvane/core/child_process.h"
#include "orvane/core/unique_fd.h"
#include "orvane/spec/duration.h"
#include "orvane/spec/json_reader.h"
#include "runtime_files.h"

namespace orvane::agent::runc {
namespace {

// Close-on-exec keeps this descriptor itself from being inherited; a failure throws
// std::system_error, which run turns into runc_error.
core::UniqueFd open_null() {
  core::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::system_error(errno, std::system_category(), "failed to open /dev/null");
  return fd;
}

core::UniqueFd make_log_file() {
  // An anonymous in-memory file grows as runc writes, with no reader needed to drain it;
  // MFD_CLOEXEC keeps the original descriptor out of other children.
  core::UniqueFd fd(::memfd_create("runc-log", MFD_CLOEXEC));
  if (!fd) throw std::system_error(errno, std::system_category(), "failed to create runc's log file");
  return fd;
}

// pread from explicit offsets starting at 0, so the file offset, which may sit at the end after
// runc's writes, does not matter; EINTR retries, while end of file or any other error stops with
// what was gathered so far.
std::string read_whole(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

// The messages of the error lines; lines that are not runc's JSON are ignored.
std::string error_messages(const std::string& log) {
  std::string errors;
  // Example: a log of {"level":"error","msg":"a"}, {"level":"info","msg":"x"} and
  // {"level":"fatal","msg":"b"} yields "a; b".
  for (const std::string& text : lines_of(log)) {
    nlohmann::ordered_json line;
    try {
      line = spec::read_json_value(text);
    } catch (const spec::ReadError&) {
      // A line that is not JSON, such as a stray partial write, is skipped rather than failing the
      // whole read.
      continue;
    }
    if (!line.is_object()) continue;
    const auto level = line.find("level");
    const auto msg = line.find("msg");
    // Both fields must be present and strings; anything else is not treated as one of runc's log
    // records.
    if (level == line.end() || msg == line.end() || !level->is_string() || !msg->is_string()) continue;
    if (*level != "error" && *level != "fatal") continue;
    if (!errors.empty()) errors += "; ";
    errors += msg->get<std::string>();
  }
  return errors;
}

// Drops only trailing line feeds and spaces; leading whitespace and tabs stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// The one process-wide instance declared extern in the header; nothing in this file acquires it.
LibraryLock LIBRARY_LOCK;

boost::asio::awaitable<Result> run(std::filesystem::path root, std::vector<std::string> args, Output output,
                                   std::optional<std::chrono::nanoseconds> timeout) {
  // The global options must come before the subcommand, so the caller's arguments are appended
  // after them.
  std::vector<std::string> argv = {"runc", "--root", root.string(), "--log", "/proc/self/fd/3", "--log-format", "json"};
  argv.insert(argv.end(), args.begin(), args.end());
  Result result;
  core::ProcessResult process;
  // Declared outside the try so the memory file stays open after the process ends and can still be
  // read below.
  core::UniqueFd log;
  try {
    const core::UniqueFd null = open_null();
    log = make_log_file();
    core::ProcessOptions options;
    options.stdin_fd = null.get();
    options.stdout_fd = output.stdout_fd;
    options.stderr_fd = output.stderr_fd;
    options.extra_fd = log.get();
    options.timeout = timeout;
    // Any std::system_error from opening /dev/null, creating the log file or starting the process
    // lands in the catch with ran still false.
    process = co_await core::run_process(std::move(argv), options);
  } catch (const std::system_error& e) {
    // What the library reports when it cannot run at all: the start's own text.
    result.runc_error = e.what();
    // exit_code keeps its default of -1 and the log is not read, since runc never ran.
    co_return result;
  }
  result.ran = true;
  result.exit_code = process.exit_code;
  result.signal = process.signal;
  result.timed_out = process.timed_out;
  result.stdout_text = std::move(process.stdout_text);
  result.stderr_text = std::move(process.stderr_text);
  // Successful runs skip reading the log entirely.
  if (!result.ok()) result.runc_error = error_messages(read_whole(log.get()));
  // A time-out with no error lines still gets a message naming the subcommand, taken from the
  // first argument, and the limit that was passed.
  if (result.timed_out && result.runc_error.empty()) {
    result.runc_error = "runc " + args.front() + " did not finish within " + spec::duration_debug_text(*timeout);
  }
  co_return result;
}

// Preference order: runc's logged errors, then trimmed standard error, then the signal, then the
// exit status. Example: exit 1, empty log, stderr "boom\n" gives "boom".
std::string Result::error_text() const {
  if (!runc_error.empty()) return runc_error;
  if (std::string text = trimmed(stderr_text); !text.empty()) return text;
  if (signal) return "runc was ended by signal " + std::to_string(*signal);
  return "runc exited with status " + std::to_string(exit_code);
}

// Output is left at its default, so standard output is captured into stdout_text for parsing.
boost::asio::awaitable<Loaded> state(std::filesystem::path root, std::string name) {
  std::vector<std::string> args{"state", std::move(name)};
  const Result result = co_await run(std::move(root), std::move(args));
  if (!result.ok()) co_return Loaded{std::nullopt, result.error_text()};
  nlohmann::ordered_json document;
  try {
    document = spec::read_json_value(result.stdout_text);
  } catch (const spec::ReadError&) {
    // Unparsable output and a missing status give the same error text.
    co_return Loaded{std::nullopt, "runc state gave no status"};
  }
  // A document that is not an object uses end(), so the check below reports no status.
  const auto status = document.is_object() ? document.find("status") : document.end();
  if (status == document.end() || !status->is_string()) co_return Loaded{std::nullopt, "runc state gave no status"};
  State state{status->get<std::string>(), std::nullopt};
  // Only a non-zero unsigned number is kept as the pid; any other value leaves pid empty.
  if (const auto pid = document.find("pid"); pid != document.end() && pid->is_number_unsigned() && *pid != 0) {
    state.pid = pid->get<std::uint32_t>();
  }
  co_return Loaded{std::move(state), {}};
}

boost::asio::awaitable<void> check_available() {
  // Only the exit status and time-out are inspected; the captured output is ignored.
  std::vector<std::string> argv{"runc", "--version"};
  core::ProcessOptions options;
  options.timeout = kCommandTimeout;
  const core::ProcessResult result = co_await core::run_process(std::move(argv), options);
  if (result.exit_code != 0 || result.timed_out) {
    throw AgentError::internal(result.timed_out ? "runc --version did not answer"
                                                : "runc --version exited with status " + std::to_string(result.exit_code));
  }
}

}  // namespace orvane::agent::runc
