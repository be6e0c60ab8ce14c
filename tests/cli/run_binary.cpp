#include "run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::cli::testing {
namespace {

void apply_env(const std::vector<std::string>& env) {
  for (const std::string& e : env) {
    const auto eq = e.find('=');
    if (eq == std::string::npos) {
      unsetenv(e.c_str());
    } else {
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }
}

const char* orvane_binary() {
  const char* binary = std::getenv("ORVANE_BINARY");
  if (binary == nullptr) throw std::runtime_error("ORVANE_BINARY is not set");
  return binary;
}

// Runs the program (a path) with its arguments to its end, output captured.
Output run_program(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    apply_env(env);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(program, argv.data(), environ);
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  Output result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace

Output run_orvane(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return run_program(orvane_binary(), args, env);
}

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
  std::vector<std::string> argv{"-m", "--propagation", "private", "/bin/sh", "-c", kScript, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all_env{"ORVANE_TEST_BINARY=" + std::string(orvane_binary()),
                                   "ORVANE_TEST_SEED=" + seed_config, "ORVANE_TEST_KEEP=" + keep_dir};
  all_env.insert(all_env.end(), env.begin(), env.end());
  return run_program("/usr/bin/unshare", argv, all_env);
}

OrvaneProcess::OrvaneProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const char* binary = std::getenv("ORVANE_BINARY");
  if (binary == nullptr) throw std::runtime_error("ORVANE_BINARY is not set");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    setenv("ORVANE_LOG", "warn", 1);
    apply_env(env);
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(binary, argv.data(), environ);
    _exit(127);
  }
  close(out[1]);
  out_ = out[0];
}

OrvaneProcess::~OrvaneProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(out_);
}

bool OrvaneProcess::wait_for(const std::string& text, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (out_text_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0) || !read_some(left)) return false;
  }
  return true;
}

void OrvaneProcess::signal(int number) { kill(pid_, number); }

int OrvaneProcess::wait_exit(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (read_some(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
  }
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool OrvaneProcess::read_some(std::chrono::milliseconds bound) {
  if (bound <= std::chrono::milliseconds(0)) return false;
  pollfd fd{out_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(bound.count())) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  out_text_.append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace orvane::cli::testing
