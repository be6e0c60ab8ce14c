// The production runtime's start, stop, removal, state and exec.
#include <signal.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <system_error>

#include "library_steps.h"
#include "orvane/agent/agent_error.h"
#include "orvane/agent/oci_runtime.h"
#include "orvane/core/blocking.h"
#include "orvane/core/debug_text.h"
#include "orvane/core/remove_tree.h"
#include "orvane/core/sleep.h"
#include "orvane/observability/log.h"
#include "orvane/spec/duration.h"
#include "runc.h"
#include "runtime_files.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace obs = orvane::observability;

constexpr std::string_view kTarget = "agent::oci_runtime";
constexpr std::chrono::milliseconds kStopPoll{100};

// runc loads the container itself for a start, and its create wrote the init's PID file, so
// the start costs one runc run rather than three.
asio::awaitable<std::optional<std::uint32_t>> library_start(std::string name, fs::path root, fs::path pid_file,
                                                            asio::thread_pool::executor_type pool) {
  std::vector<std::string> args{"start", name};
  const runc::Result started = co_await runc::run(root, std::move(args));
  if (!started.ok()) {
    std::error_code missing;
    const bool loadable = fs::symlink_status(root / name, missing).type() == fs::file_type::directory && !missing;
    throw AgentError::start_failed(name, (loadable ? "failed to start container: " : "failed to load container: ") +
                                             started.error_text());
  }
  // The PID file is read on the blocking pool so file I/O stays off the coroutine's executor. A
  // missing or unreadable file yields nullopt, and the start still counts as done, with no PID.
  auto read = core::run_blocking(pool, [pid_file] { return read_utf8_file(pid_file); });
  const std::optional<std::string> text = co_await std::move(read);
  std::uint32_t pid = 0;
  if (!text) co_return std::nullopt;
  // On failure the message depends on whether runc's state directory for the container (root/name)
  // is a real directory. If it is, the start itself failed; if not, the container could not be
  // loaded. symlink_status means a symlink at that path does not count as a directory.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), pid);
  if (error != std::errc() || end != text->data() + text->size() || pid == 0) co_return std::nullopt;
  co_return pid;
}

// Only TERM or KILL is ever sent: any signal other than SIGKILL goes out as TERM. A container runc
// cannot load raises NotFound. One whose status is not created, running or paused gets nothing, so
// repeated stops stay quiet.
asio::awaitable<void> library_signal(fs::path root, std::string name, int signal) {
  const runc::Loaded loaded = co_await runc::state(root, name);
  if (!loaded.state) throw AgentError::not_found(name, "failed to load container: " + loaded.error);
  const std::string& status = loaded.state->status;
  if (status != "created" && status != "running" && status != "paused") co_return;
  std::vector<std::string> args{"kill", name, signal == SIGKILL ? "KILL" : "TERM"};
  const runc::Result result = co_await runc::run(std::move(root), std::move(args));
  // A failed kill is only logged: at warn level for KILL, and at debug level for TERM, since the
  // process may have exited between the state check and the kill.
  if (result.ok()) co_return;
  if (signal == SIGKILL) {
    obs::warn(kTarget, "SIGKILL failed: " + result.error_text());
  } else {
    obs::debug(kTarget, "SIGTERM failed (container may already be stopped): " + result.error_text());
  }
}

// Removal's library step: every failure is logged here and removal goes on.
asio::awaitable<void> library_delete(fs::path root, std::string name) {
  // Unlike library_signal, an unloadable container is not an error here, so removing an already
  // removed container goes on to the directory cleanup.
  const runc::Loaded loaded = co_await runc::state(root, name);
  if (!loaded.state) {
    obs::warn(kTarget, "Failed to load container " + name + " from the library (may already be removed): " + loaded.error);
    co_return;
  }
  // --force lets runc delete a container that is still running, so removal does not depend on a
  // stop having finished first.
  std::vector<std::string> args{"delete", "--force", name};
  const runc::Result deleted = co_await runc::run(std::move(root), std::move(args));
  if (!deleted.ok()) obs::warn(kTarget, "Library delete failed for " + name + ": " + deleted.error_text());
}

// Maps runc's status string to a ContainerState. Only the status is read, so a stopped container
// reports exit code 0. Anything else, such as created or creating, falls to the
// default-constructed state.
ContainerState state_from_status(const std::string& status) {
  if (status == "running") return ContainerState{ContainerState::Kind::Running, 0, {}};
  if (status == "stopped") return ContainerState::exited(0);
  if (status == "paused") return ContainerState{ContainerState::Kind::Paused, 0, {}};
  return ContainerState{};  // creating, created
}

}  // namespace

// Starts a container that runc has already created, stores its init PID in the container map and
// logs it.
asio::awaitable<void> OciRuntime::start_container(ContainerId id) {
  const std::string name = checked_name(id);
  const obs::Span span(obs::LogLevel::Info, kTarget, "start_container",
                       {{"id", debug_text(id)},
                        {"otel.name", "container.start"},
                        {"container.id", name},
                        {"service.name", id.service}});
  obs::info(span, kTarget, "Starting container " + name);
  // Paths are made absolute before they reach runc, so they do not depend on the agent's working
  // directory. The start coroutine is wrapped first by under_library_lock and then by
  // library_step, and each is given start_failed to build its errors.
  auto start = under_library_lock(&AgentError::start_failed, name,
                                  library_start(name, fs::absolute(config_.state_dir),
                                                fs::absolute(config_.bundle_dir / name / "init.pid"), blocking_));
  auto operation = library_step(std::move(start), &AgentError::start_failed, id.to_string());
  const std::optional<std::uint32_t> pid = co_await std::move(operation);
  // Only an existing entry is updated. If the container left the map meanwhile, the PID is dropped
  // rather than the entry being re-added. The PID may be nullopt when the PID file could not be
  // read.
  container_map_.write([&](auto& map) {
    if (auto found = map.find(name); found != map.end()) found->second.pid = pid;
  });
  obs::info(span, kTarget,
            fmt::format("Container {} started with PID {}", name,
                        core::optional_debug_text(pid)));
}

// Sends SIGTERM, polls the state every kStopPoll until the container is Exited or Failed or the
// timeout passes, then sends SIGKILL. For example, a 1 s timeout allows about ten state checks
// before the kill.
asio::awaitable<void> OciRuntime::stop_container(ContainerId id, std::chrono::nanoseconds timeout) {
  const std::string name = checked_name(id);
  const std::string timeout_text = spec::duration_debug_text(timeout);
  const obs::Span span(
      obs::LogLevel::Info, kTarget, "stop_container",
      {{"id", debug_text(id)},
       {"timeout", timeout_text},
       {"otel.name", "container.stop"},
       {"container.id", name},
       {"service.name", id.service},
       {"timeout_ms", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())}});
  obs::info(span, kTarget, fmt::format("Stopping container {} with {} timeout", name, timeout_text));
  const fs::path root = fs::absolute(config_.state_dir);

  // If the TERM step cannot load the container it throws NotFound, and the stop ends there before
  // any polling.
  auto operation = library_step(library_signal(root, name, SIGTERM), &AgentError::not_found, name);
  co_await std::move(operation);
  const auto started = std::chrono::steady_clock::now();
  // Elapsed time is measured on the steady clock, so wall-clock jumps cannot stretch or cut the
  // grace period. A NotFound thrown by container_state inside the loop ends the stop without
  // sending KILL.
  while (std::chrono::steady_clock::now() - started <= timeout) {
    const ContainerState state = co_await container_state(id);
    if (state.kind == ContainerState::Kind::Exited || state.kind == ContainerState::Kind::Failed) {
      obs::info(span, kTarget, fmt::format("Container {} stopped gracefully", name));
      co_return;
    }
    co_await core::sleep_for(kStopPoll);
  }
  obs::debug(span, kTarget, fmt::format("Container {} did not stop gracefully, sending SIGKILL", name));
  // KILL follows the timeout without a final state check in this method. library_signal itself
  // skips a container whose status is no longer created, running or paused.
  auto kill = library_step(library_signal(root, name, SIGKILL), &AgentError::not_found, name);
  co_await std::move(kill);
  obs::info(span, kTarget, fmt::format("Container {} killed", name));
}

// Removal and state

asio::awaitable<void> OciRuntime::remove_container(ContainerId id) {
  // Each step is tried even when an earlier one failed: runc delete, then the bundle and state
  // trees, then the anonymous volumes, then the map entry. The failures caught along the way are
  // logged as warnings, not thrown.
  const std::string name = checked_name(id);
  const obs::Span span(obs::LogLevel::Info, kTarget, "remove_container",
                       {{"id", debug_text(id)},
                        {"otel.name", "container.remove"},
                        {"container.id", name},
                        {"service.name", id.service}});
  obs::info(span, kTarget, "Removing container " + name);
  try {
    // This catch covers exceptions that escape library_delete, such as ones thrown out of the runc
    // calls. The failures library_delete sees itself are already logged inside it.
    auto operation = library_delete(fs::absolute(config_.state_dir), name);
    co_await std::move(operation);
  } catch (const std::exception& e) {
    obs::warn(span, kTarget, std::string("Blocking task failed during remove: ") + e.what());
  }

  // Both trees may be gone already: removal then finds nothing to do.
  const fs::path bundle = config_.bundle_dir / name;
  try {
    // The bundle tree is removed before the state tree. Both removals run on the blocking pool,
    // and std::system_error is the only failure caught for each.
    auto operation = core::run_blocking(blocking_, [bundle] { core::remove_tree(bundle); });
    co_await std::move(operation);
  } catch (const std::system_error& e) {
    // The error is built as create_failed only to format the warning text; it is never thrown.
    const AgentError error = AgentError::create_failed(id.to_string(), "failed to remove bundle: " + io_text(e));
    obs::warn(span, kTarget, fmt::format("Failed to cleanup bundle for {}: {}", name, error.what()));
  }
  const fs::path state = config_.state_dir / name;
  try {
    auto operation = core::run_blocking(blocking_, [state] { core::remove_tree(state); });
    co_await std::move(operation);
  } catch (const std::system_error& e) {
    obs::warn(span, kTarget, fmt::format("Failed to remove state dir {}: {}", state.string(), io_text(e)));
  }
  {
    // storage_lock_ is held across the volume cleanup, so it cannot interleave with other work
    // awaiting the same semaphore. The permit is released at the end of this block.
    const core::AsyncSemaphore::Permit lock = co_await storage_lock_.acquire();
    try {
      auto operation =
          core::run_blocking(blocking_, [storage = storage_manager_, name] { storage->cleanup_anonymous_volumes(name); });
      co_await std::move(operation);
    } catch (const StorageError& e) {
      obs::warn(span, kTarget, "failed to cleanup anonymous volumes", {{"container", name}, {"error", e.what()}});
    }
  }
  // The map entry is erased last, after the on-disk cleanup, whatever those steps reported.
  container_map_.write([&](auto& map) { map.erase(name); });
  obs::info(span, kTarget, fmt::format("Container {} removed", name));
}

// The state directory is checked first, so a missing container yields NotFound with a clear reason
// and without running runc. wait_container relies on this NotFound to treat a vanished container
// as exited.
asio::awaitable<ContainerState> OciRuntime::container_state(ContainerId id) {
  const std::string name = checked_name(id);
  const obs::Span span(obs::LogLevel::Info, kTarget, "container_state",
                       {{"id", debug_text(id)}, {"otel.name", "container.state"}, {"container.id", name}});
  const fs::path root = fs::absolute(config_.state_dir);
  if (!path_present(root / name)) {
    throw AgentError::not_found(name, "container state directory not found");
  }
  auto operation = library_step(runc::state(root, name), &AgentError::not_found, name);
  const runc::Loaded loaded = co_await std::move(operation);
  if (!loaded.state) throw AgentError::not_found(name, "failed to load container: " + loaded.error);
  co_return state_from_status(loaded.state->status);
}

// Exec

asio::awaitable<ExecResult> OciRuntime::exec(ContainerId id, std::vector<std::string> cmd) {
  // Runs cmd in the container and returns its exit code and captured output. Each call gets its
  // own exec-<uuid> directory under state_dir for the output files, so concurrent execs never
  // share files.
  const std::string name = checked_name(id);
  const std::string words = core::list_debug_text(cmd);
  const obs::Span span(obs::LogLevel::Info, kTarget, "exec",
                       {{"id", debug_text(id)},
                        {"cmd", words},
                        {"otel.name", "container.exec"},
                        {"container.id", name},
                        {"command", words}});
  // An empty command is rejected before any directory is created.
  if (cmd.empty()) throw AgentError::invalid_spec("exec command cannot be empty");
  obs::debug(span, kTarget, fmt::format("Executing {} in container {}", words, name));

  // A random UUID makes the directory name unique per call. It also serves as the id in a
  // create_failed error.
  const std::string exec_id = boost::uuids::to_string(boost::uuids::random_generator()());
  const fs::path root = fs::absolute(config_.state_dir);
  const fs::path dir = root / ("exec-" + exec_id);
  try {
    auto operation = core::run_blocking(blocking_, [dir] { create_private_dir(dir); });
    co_await std::move(operation);
  } catch (const std::system_error& e) {
    throw AgentError::create_failed(exec_id, "failed to create exec dir: " + io_text(e));
  }

  // From here the directory is this call's, and goes on every way out.
  std::exception_ptr failure;
  ExecResult exec_result;
  try {
    auto operation = run_exec(name, exec_id, dir, std::move(cmd));
    exec_result = co_await std::move(operation);
  } catch (...) {
    failure = std::current_exception();
  }
  auto remove = core::run_blocking(blocking_, [dir] {
    try {
      core::remove_tree(dir);
    } catch (const std::system_error&) {
      // a leftover directory only costs space
    }
  });
  // A failure to remove the directory is swallowed inside the task, so it never hides run_exec's
  // own result or exception.
  co_await std::move(remove);
  if (failure) std::rethrow_exception(failure);
  co_return exec_result;
}

// Opens stdout and stderr files in dir, runs runc exec with them as the process's output, then
// reads both back as text.
asio::awaitable<ExecResult> OciRuntime::run_exec(std::string name, std::string exec_id, fs::path dir,
                                                 std::vector<std::string> cmd) {
  // The shared_ptr lets the blocking task hand the opened files back to the coroutine. Resetting
  // it once runc has finished releases this call's hold on them before the read-back.
  std::shared_ptr<OutputFiles> files;
  try {
    auto operation = core::run_blocking(
        blocking_, [dir] { return std::make_shared<OutputFiles>(open_output_files(dir, "stdout", "stderr")); });
    files = co_await std::move(operation);
  } catch (const OutputFileError& e) {
    // OutputFileError names the stream that failed, so the message says stdout or stderr.
    throw AgentError::create_failed(exec_id, "failed to create " + std::string(e.stream()) + " file: " + io_text(e));
  }

  // runc exec waits for the process and relays its status (128 + signal for a signal), and
  // reports its own failures as error lines of its log. Like the process it runs, it has no
  // time limit.
  std::vector<std::string> args = {"exec", name};
  // cmd is appended after the container name, so its words reach runc as the process arguments.
  args.insert(args.end(), cmd.begin(), cmd.end());
  const runc::Output output{files->stdout_file.get(), files->stderr_file.get()};
  // runc gets the absolute state root, like every other runc call in this file.
  auto operation = library_step(runc::run(fs::absolute(config_.state_dir), std::move(args), output, std::nullopt),
                                &AgentError::create_failed, name);
  const runc::Result result = co_await std::move(operation);
  files.reset();
  // A runc that could not run, or that logged any error line, makes this an agent error. A nonzero
  // exit of the process itself is not an error; it is returned in exit_code.
  if (!result.ran || !result.runc_error.empty()) {
    throw AgentError::create_failed(name, "failed to exec in container: " + result.error_text());
  }

  ExecResult exec_result;
  // When result.signal is set the exit code is -1. Otherwise runc's status passes through, so a
  // process killed inside the container by SIGKILL shows as 137 (128 + 9).
  exec_result.exit_code = result.signal ? -1 : result.exit_code;
  auto read_back = core::run_blocking(blocking_, [dir] {
    // A missing output file reads as empty text rather than failing the exec.
    return std::pair<std::string, std::string>{read_utf8_file(dir / "stdout").value_or(""),
                                               read_utf8_file(dir / "stderr").value_or("")};
  });
  std::tie(exec_result.stdout_text, exec_result.stderr_text) = co_await std::move(read_back);
  co_return exec_result;
}

}  // namespace orvane::agent
