#pragma once
// Runs buildah commands as child processes of the discovered executable, by absolute path and
// argument vector, one process per call, watched on the event loop without holding a thread. A
// non-zero exit code is data except for execute_checked. There is no time limit, since a build
// step may take as long as it needs; cancelling the awaiting coroutine ends the child's process
// group (SIGTERM, then SIGKILL) and throws operation_aborted once it is reaped. Commands are
// shown (spans, logs, errors) with "--creds" masked.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/builder/buildah_command.h"
#include "orvane/observability/log.h"

namespace orvane::builder {

struct CommandOutput {
  std::string stdout_text;  // valid UTF-8 (invalid bytes replaced)
  std::string stderr_text;
  int exit_code = -1;  // -1 when a signal ended the process
  bool success() const noexcept { return exit_code == 0; }
};

// Global storage options of buildah, passed before the subcommand when set.
struct BuildahStorage {
  std::optional<std::string> storage_driver;
  std::optional<std::string> root;
  std::optional<std::string> runroot;
};

struct BuildahExecutor {
  std::filesystem::path path;  // absolute
  BuildahStorage storage;

  // The process's argument vector: the path, the storage options, the command's arguments.
  std::vector<std::string> process_command(const BuildahCommand& command) const;
};

// Receives each line (without its line end, valid UTF-8) and whether it came from standard error.
using LineCallback = std::function<void(std::string line, bool is_stderr)>;

// All three throw BuildError IoError (nested over the OS error) when the process cannot be
// started or waited for; `parent` is the span the command's span belongs to.
boost::asio::awaitable<CommandOutput> execute(BuildahExecutor executor, BuildahCommand command,
                                              observability::Span parent = {});
// Also throws BuildError BuildahExecution when the exit code is not 0.
boost::asio::awaitable<CommandOutput> execute_checked(BuildahExecutor executor, BuildahCommand command,
                                                      observability::Span parent = {});
// The output is split into lines as it arrives and handed to `on_line` on the calling task;
// the returned texts hold every line followed by a line feed, carriage returns before line feeds
// removed.
boost::asio::awaitable<CommandOutput> execute_streaming(BuildahExecutor executor, BuildahCommand command,
                                                        LineCallback on_line, observability::Span parent = {});

}  // namespace orvane::builder
