/*
 * Runs a BuildahCommand as a child process of the executor's buildah binary, with its storage
 * options prepended. execute waits for the child and returns both streams converted to UTF-8 with
 * replacement characters; execute_checked throws a BuildError when the exit code is not success;
 * execute_streaming passes each chunk of bytes to one LineSplitter per stream, which both collects
 * the text and hands every complete line to the caller's callback. When the child cannot be
 * started (std::system_error), the error is logged on the command's span and raised as an IoError
 * BuildError.
 */
#include "orvane/builder/buildah_executor.h"

#include <fmt/format.h>

#include <system_error>

#include "ascii_text.h"
#include "child_runs.h"
#include "orvane/builder/build_error.h"
#include "orvane/core/os_error.h"
#include "orvane/core/utf8.h"

namespace orvane::builder {
namespace {

namespace obs = orvane::observability;

constexpr std::string_view kLogTarget = "builder::buildah::executor";

obs::Span command_span(std::string_view name, const BuildahCommand& command, const obs::Span& parent) {
  return obs::Span(obs::LogLevel::Info, kLogTarget, name,
                   {{"cmd", command.debug_text()}, {"command", command.to_command_string()}}, &parent);
}

[[noreturn]] void spawn_failed(const obs::Span& span, const std::system_error& e) {
  const std::string text = core::os_error_text(e.code());
  obs::error(span, kLogTarget, "Failed to spawn buildah process: " + text);
  throw_over_current(BuildError(BuildError::Kind::IoError, text));
}

// Cuts one stream into lines as its pieces arrive.
class LineSplitter {
 public:
  LineSplitter(bool is_stderr, std::string& text, const LineCallback& on_line)
      : is_stderr_(is_stderr), text_(text), on_line_(on_line) {}

  // Only complete lines are delivered; the tail after the last line feed waits in pending_.
  // Example: feeding "ab\ncd" delivers "ab" and keeps "cd", then feeding "e\n" delivers "cde".
  void feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      deliver(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
  }
  // A last line without a line feed.
  void finish() {
    if (!pending_.empty()) deliver(pending_);
    pending_.clear();
  }

 private:
  void deliver(std::string_view line) {
    // A trailing carriage return is dropped, so CRLF output arrives as plain lines. The collected
    // text gets "\n" after each line, even a last line that had no line feed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Bytes that are not UTF-8 are shown as replacement characters rather than losing the line.
    std::string text = core::lossy_utf8(line);
    text_ += text;
    text_ += '\n';
    on_line_(std::move(text), is_stderr_);
  }

  bool is_stderr_;
  std::string& text_;
  const LineCallback& on_line_;
  std::string pending_;
};

}  // namespace

// The storage flags come after the binary path and before the command's own arguments, each one
// only when it is set.
std::vector<std::string> BuildahExecutor::process_command(const BuildahCommand& command) const {
  std::vector<std::string> argv{path.string()};
  const auto global = [&](const char* flag, const std::optional<std::string>& value) {
    if (value) argv.insert(argv.end(), {flag, *value});
  };
  global("--storage-driver", storage.storage_driver);
  global("--root", storage.root);
  global("--runroot", storage.runroot);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  return argv;
}

boost::asio::awaitable<CommandOutput> execute(BuildahExecutor executor, BuildahCommand command, obs::Span parent) {
  const obs::Span span = command_span("execute", command, parent);
  obs::debug(span, kLogTarget, "Executing buildah command");
  if (obs::enabled(obs::LogLevel::Trace, kLogTarget))
    obs::trace(span, kLogTarget, "Full command: " + command.debug_text());
  core::ProcessResult result;
  try {
    // Empty options: no timeout and no output callback, so all output is returned at the end.
    result = co_await run_child(executor.process_command(command), {});
  } catch (const std::system_error& e) {
    spawn_failed(span, e);
  }
  // The exit code is copied as it is; CommandOutput::success decides what counts as failure.
  CommandOutput output{core::lossy_utf8(result.stdout_text), core::lossy_utf8(result.stderr_text), result.exit_code};
  if (!output.success()) {
    obs::debug(span, kLogTarget,
               fmt::format("Buildah command failed with exit code {}: {}", output.exit_code, trim(output.stderr_text)));
  }
  co_return output;
}

boost::asio::awaitable<CommandOutput> execute_checked(BuildahExecutor executor, BuildahCommand command,
                                                      obs::Span parent) {
  CommandOutput output = co_await execute(executor, command, parent);
  if (!output.success()) {
    throw BuildError::buildah_execution(command.to_command_string(), output.exit_code, output.stderr_text);
  }
  co_return output;
}

boost::asio::awaitable<CommandOutput> execute_streaming(BuildahExecutor executor, BuildahCommand command,
                                                        LineCallback on_line, obs::Span parent) {
  const obs::Span span = command_span("execute_streaming", command, parent);
  obs::debug(span, kLogTarget, "Executing buildah command with streaming output");
  CommandOutput output;
  LineSplitter out(false, output.stdout_text, on_line);
  LineSplitter err(true, output.stderr_text, on_line);
  try {
    core::ProcessOptions options;
    // Called only while this frame waits for the child, so the splitters outlive every call.
    options.on_output = [&out, &err](std::string_view bytes, bool is_stderr) { (is_stderr ? err : out).feed(bytes); };
    const core::ProcessResult result = co_await run_child(executor.process_command(command), std::move(options));
    output.exit_code = result.exit_code;
  } catch (const std::system_error& e) {
    spawn_failed(span, e);
  }
  // Called after the child has ended, to flush lines that had no final line feed, stdout before
  // stderr.
  out.finish();
  err.finish();
  co_return output;
}

}  // namespace orvane::builder
