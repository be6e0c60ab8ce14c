/*
 * Starts and supervises the test's child processes. spawn builds the argv and environment arrays
 * in the parent and then forks; the child joins a new process group, ties its life to its parent
 * with PR_SET_PDEATHSIG, sets up descriptors 0 to 2, closes the rest and execs. run_program drains
 * both output pipes with poll until they close or the bound passes, then either kills the group or
 * reaps the child. ChildProcess sends output to a file, OrvaneProcess keeps standard output on a
 * pipe that is read on demand, and ServeProcess combines ChildProcess with the port lookup to
 * start a server on a port the kernel picks.
 */
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "files.h"
#include "ports.h"
#include "http_client.h"
#include "wait.h"

// Read directly to copy this process's environment.
extern char** environ;

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Made before the fork: the child of a threaded test may only make async-signal-safe calls.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  // Each change removes every entry of the same name, then adds the change back only if it
  // contains '='; so {"A=1"} replaces A, while {"A"} only drops it.
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // Matches on "NAME=", so a change to A does not remove AB.
    std::erase_if(all, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) all.push_back(change);
  }
  return all;
}

// The pointers point into texts, which must stay alive and unchanged until exec; the trailing
// nullptr ends the array as execvpe requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Output descriptors below 0 mean /dev/null.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int out_fd, int err_fd) {
  std::vector<std::string> environment = environment_with(env);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(environment);
  // Taken before fork, so the child can afterwards check that its parent is still the same
  // process.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never come, so the child
    // exits instead.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    // Serves as standard input, and as standard output or error when out_fd or err_fd is negative;
    // close_range then drops every descriptor from 3 up, this one included.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out_fd >= 0 ? out_fd : null, 1);
    ::dup2(err_fd >= 0 ? err_fd : null, 2);
    ::close_range(3, ~0U, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// For example, exit(3) gives 3, and death by SIGKILL (9) gives 137.
int status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The exit status once `pid` has ended within `bound`, or -1 with it still running.
int reap_within(pid_t pid, std::chrono::milliseconds bound) {
  int wait_status = 0;
  // Polls waitpid with WNOHANG so that the wait keeps to the bound; only the call that returns pid
  // fills wait_status.
  if (!wait_until([&] { return ::waitpid(pid, &wait_status, WNOHANG) == pid; }, bound)) return -1;
  return status_of(wait_status);
}

// A negative pid signals the whole group the child set up with setpgid; the leader is then reaped
// with a blocking wait.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

Output run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   std::chrono::seconds bound) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of other children; dup2 in the child clears the flag on the
  // copies placed at 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  // The parent closes its write ends at once; otherwise read would never see end of file.
  const pid_t pid = spawn(argv, env, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  Output result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Loops until both pipes reach end of file, reading whichever is ready, so a child that fills
  // one pipe cannot block while the other is drained.
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A timeout or a poll failure leaves the loop with open_fds still above zero, which is treated
    // as running past the bound.
    if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // End of file or a read error closes that side, and setting its fd to -1 makes poll ignore
      // it.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // Pipes that are still open mean the bound passed: the group is killed and status stays -1.
  if (open_fds > 0) {
    kill_group(pid);
    result.err += "\n[ended after " + std::to_string(bound.count()) + " s]\n";
    return result;
  }
  // Both pipes are closed; the blocking waitpid reaps the child even if it closed its outputs
  // before exiting.
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  result.status = status_of(wait_status);
  return result;
}

// The command's output becomes part of the exception message.
void run_shell(const std::string& command) {
  const Output o = run_program({"/bin/sh", "-c", command});
  if (o.status != 0) throw std::runtime_error("command failed: " + command + "\n" + o.out + o.err);
}

const std::string& orvane_binary() {
  // Read on the first call only; while the variable is unset, the initializer throws and is tried
  // again on each call.
  static const std::string binary = [] {
    const char* path = std::getenv("ORVANE_BINARY");
    if (path == nullptr) throw std::runtime_error("ORVANE_BINARY is not set");
    return std::string(path);
  }();
  return binary;
}

Output run_orvane(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv{orvane_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env);
}

// unshare needs root to create a mount namespace.
bool can_hide_data_dir() { return ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0; }

Output run_orvane_privately(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& seed_config, const std::string& keep_dir) {
  // The tmpfs lives and dies with the namespace; unshare's private propagation keeps it from
  // the machine's own mount table.
  static constexpr const char* kScript = R"(set -e
mount -t tmpfs -o mode=0755 orvane-test /var/lib
if [ -n "$ORVANE_TEST_SEED" ]; then mkdir -m 0700 /var/lib/orvane; cp "$ORVANE_TEST_SEED" /var/lib/orvane/node_config.json; fi
set +e
"$ORVANE_TEST_BINARY" "$@"
status=$?
if [ -n "$ORVANE_TEST_KEEP" ] && [ -d /var/lib/orvane ]; then cp -a /var/lib/orvane/. "$ORVANE_TEST_KEEP"/; fi
exit $status
)";
  // "sh" becomes the script's $0, so args arrive as "$@".
  std::vector<std::string> argv{"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", kScript, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  // These come before env, and environment_with applies changes in order, so a caller's entries
  // with the same names win. Empty seed or keep values fail the script's -n tests, which skips
  // those steps.
  std::vector<std::string> all_env{"ORVANE_TEST_BINARY=" + orvane_binary(), "ORVANE_TEST_SEED=" + seed_config,
                                   "ORVANE_TEST_KEEP=" + keep_dir};
  all_env.insert(all_env.end(), env.begin(), env.end());
  return run_program(argv, all_env);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
                           const std::vector<std::string>& env) {
  // The child gets its own copies of fd through dup2, so the parent closes this one after spawn
  // whether or not spawn succeeded.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "opening " + log.string());
  try {
    pid_ = spawn(argv, env, fd, fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

// pid_ is -1 after a successful wait_exit, so a child already reaped is not signalled again.
ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // TERM goes to the whole group; if the leader has not exited after five seconds, the group is
  // killed.
  if (reap_within(pid_, 5s) < 0) kill_group(pid_);
}

// Only the leader gets this signal, unlike in the destructor.
void ChildProcess::signal(int number) { ::kill(pid_, number); }

int ChildProcess::wait_exit(std::chrono::milliseconds bound) {
  const int status = reap_within(pid_, bound);
  // Marks the child as reaped, so the destructor skips it.
  if (status >= 0) pid_ = -1;
  return status;
}

OrvaneProcess::OrvaneProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  std::vector<std::string> argv{orvane_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // ORVANE_LOG=warn comes first, so a caller's env can override it.
  std::vector<std::string> all_env{"ORVANE_LOG=warn"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  // -1 sends standard error to /dev/null.
  pid_ = spawn(argv, all_env, out[1], -1);
  ::close(out[1]);
  out_ = out[0];
}

OrvaneProcess::~OrvaneProcess() {
  if (pid_ > 0) kill_group(pid_);
  ::close(out_);
}

bool OrvaneProcess::wait_for(const std::string& text, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The search runs over all the text gathered so far, so text split across two reads is still
  // found.
  while (out_text_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !read_some(left)) return false;
  }
  return true;
}

void OrvaneProcess::signal(int number) { ::kill(pid_, number); }

int OrvaneProcess::wait_exit(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Drains the output until end of file, a timeout or the deadline, so a child blocked on a full
  // pipe can exit.
  while (read_some(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
  }
  const int status = reap_within(
      pid_, std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())));
  if (status >= 0) pid_ = -1;
  return status;
}

// Returns false on a timeout, a poll error, end of file or a read error alike.
bool OrvaneProcess::read_some(std::chrono::milliseconds bound) {
  if (bound <= 0ms) return false;
  pollfd fd{out_, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(bound.count())) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  out_text_.append(buf, static_cast<std::size_t>(n));
  return true;
}

namespace {

std::vector<std::string> serve_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{orvane_binary(), "serve", "--bind", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> serve_env(const std::vector<std::string>& env) {
  // Names without '=' remove these credentials from the inherited environment.
  std::vector<std::string> all{"ORVANE_JWT_SECRET", "ORVANE_API_KEY", "ORVANE_API_SECRET", "ORVANE_LOG=info"};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

}  // namespace

// dir_ is declared before process_, so the directory exists when the log path is opened.
ServeProcess::ServeProcess(const std::vector<std::string>& env, const std::vector<std::string>& args)
    : process_(serve_argv(args), dir_.path() / "serve.log", serve_env(env)) {
  // serving_ is false when no port appears or wait_until_serving fails; the constructor does not
  // throw.
  port_ = listening_port(process_.pid());
  serving_ = port_ != 0 && wait_until_serving(port_);
}

std::string ServeProcess::log() const { return read_file(dir_.path() / "serve.log"); }

// Signals only the leader, then waits up to ten seconds.
int ServeProcess::stop(int signal_number) {
  process_.signal(signal_number);
  return process_.wait_exit(10s);
}

}  // namespace orvane::testing
