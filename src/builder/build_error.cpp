/*
 * Builds BuildError messages, nests OS errors as their causes, and reads build files into text.
 * Every constructor ends in the Whole constructor, which runs the complete message through
 * terminal_safe. Kinds with one value get their wording from text_of, and kinds with several
 * values get it from named factories. read_build_file turns any open, read or UTF-8 failure into a
 * ContextRead error with the OS error nested as its cause.
 */
#include "orvane/builder/build_error.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "orvane/core/debug_text.h"
#include "orvane/core/os_error.h"
#include "orvane/core/unique_fd.h"
#include "orvane/core/utf8.h"
#include "terminal_text.h"

namespace orvane::builder {
namespace {

// Puts the wording of its kind in front of the text. Any kind not listed returns the text
// unchanged.
std::string text_of(BuildError::Kind kind, std::string_view text) {
  using Kind = BuildError::Kind;
  switch (kind) {
    case Kind::StageNotFound: return fmt::format("Stage '{}' not found in Dockerfile", text);
    case Kind::LayerCreate: return fmt::format("Failed to create layer: {}", text);
    case Kind::CacheError: return fmt::format("Cache error: {}", text);
    case Kind::RegistryError: return fmt::format("Registry error: {}", text);
    case Kind::IoError: return fmt::format("IO error: {}", text);
    case Kind::VariableExpansion: return fmt::format("Variable expansion failed: {}", text);
    case Kind::BaseImageNotFound: return fmt::format("Base image not found: {}", text);
    case Kind::BuildahNotFound: return fmt::format("Buildah not found: {}", text);
    default: break;  // the kinds with several values have their own constructors
  }
  return std::string(text);
}

}  // namespace

// Paths, commands and stderr that fmt placed into the message are covered as well, since the whole
// text goes through terminal_safe.
BuildError::BuildError(Kind kind, Whole message) : std::runtime_error(terminal_safe(message.text, true)), kind_(kind) {}

BuildError::BuildError(Kind kind, std::string_view text) : BuildError(kind, Whole{text_of(kind, text)}) {}

BuildError BuildError::dockerfile_parse(std::string_view message, std::size_t line) {
  return BuildError(Kind::DockerfileParse, Whole{fmt::format("Dockerfile parse error at line {}: {}", line, message)});
}

BuildError BuildError::context_read(const std::filesystem::path& path, std::string_view source) {
  // A path need not be UTF-8, so lossy_utf8 turns it into text before it enters the message.
  return BuildError(Kind::ContextRead, Whole{fmt::format("Failed to read build context at '{}': {}",
                                                         core::lossy_utf8(path.string()), source)});
}

BuildError BuildError::path_escape(std::string_view path) {
  return BuildError(Kind::PathEscape, Whole{fmt::format("Path escape attempt: '{}' escapes build context", path)});
}

BuildError BuildError::file_ignored(std::string_view path) {
  return BuildError(Kind::FileIgnored, Whole{fmt::format("File '{}' is ignored by .dockerignore", path)});
}

BuildError BuildError::run_failed(std::string_view command, int exit_code) {
  return BuildError(Kind::RunFailed,
                    Whole{fmt::format("RUN command failed with exit code {}: {}", exit_code, command)});
}

BuildError BuildError::invalid_instruction(std::string_view instruction, std::string_view reason) {
  return BuildError(Kind::InvalidInstruction, Whole{fmt::format("Invalid instruction '{}': {}", instruction, reason)});
}

BuildError BuildError::buildah_execution(std::string_view command, int exit_code, std::string_view stderr_text) {
  return BuildError(Kind::BuildahExecution, Whole{fmt::format("Buildah execution failed: {} (exit code {}): {}",
                                                              command, exit_code, stderr_text)});
}

BuildError BuildError::context_too_large(std::uint64_t size, std::uint64_t max) {
  return BuildError(Kind::ContextTooLarge,
                    Whole{fmt::format("Build context too large: {} bytes (max: {} bytes)", size, max)});
}

BuildError BuildError::circular_dependency(const std::vector<std::string>& stages) {
  std::string list;
  for (const std::string& stage : stages) list += (list.empty() ? "" : ", ") + core::quoted(stage);
  return BuildError(Kind::CircularDependency,
                    Whole{fmt::format("Circular dependency detected in multi-stage build: [{}]", list)});
}

// Called inside a catch handler, this nests the exception being handled as the cause of error.
void throw_over_current(BuildError error) { std::throw_with_nested(std::move(error)); }

// The system_error is thrown only so that it becomes the current exception while
// throw_over_current nests it. It never leaves this function on its own.
void throw_with_cause(BuildError error, const std::error_code& cause) {
  try {
    throw std::system_error(cause);
  } catch (...) {
    throw_over_current(std::move(error));
  }
}

std::string read_build_file(const std::filesystem::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Never returns, because throw_with_cause always throws. The message carries the OS error text
  // and the nested system_error carries the code.
  const auto fail = [&](int errnum) {
    const std::error_code cause(errnum, std::system_category());
    throw_with_cause(BuildError::context_read(path, core::os_error_text(cause)), cause);
  };
  if (!fd) fail(errno);
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      fail(errno);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Text that is not valid UTF-8 is reported as EILSEQ, through the same ContextRead path as an OS
  // failure.
  if (!core::is_utf8(text)) fail(EILSEQ);
  return text;
}

}  // namespace orvane::builder
