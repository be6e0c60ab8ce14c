#pragma once
// Child processes of tests: the built orvane binary (path in ORVANE_BINARY) and the tools and
// servers tests run. Every child gets its own process group, /dev/null as input and no
// descriptor of the test beyond its output, and is killed when the thread that started it
// ends, so a crashed test leaves no server behind and no child holds a lock the test was given.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace orvane::testing {

struct Output {
  int status = -1;  // 128 + signal for a signalled child; -1 when it was ended at the bound
  std::string out;
  std::string err;
};

// `env` entries "NAME=value" are set, "NAME" alone is removed, on top of this process's
// environment. Past `bound` the child's group is killed.
Output run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   std::chrono::seconds bound = std::chrono::seconds(120));
// Runs `sh -c command`; throws with the command's output when it fails.
void run_shell(const std::string& command);

const std::string& orvane_binary();
Output run_orvane(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Whether run_orvane_privately can run here (root, with unshare).
bool can_hide_data_dir();
// run_orvane in a mount namespace of its own whose /var/lib is an empty tmpfs, so the machine's
// own /var/lib/orvane is neither read nor written. A non-empty `seed_config` names a file put
// there as node_config.json first; a non-empty `keep_dir` receives what /var/lib/orvane holds
// afterwards.
Output run_orvane_privately(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& seed_config, const std::string& keep_dir);

// A program running beside the test, its standard output and error appended to `log`. Ended
// (TERM, then KILL after a grace) and reaped when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
               const std::vector<std::string>& env = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  void signal(int number);
  // The exit status (128 + signal), or -1 when it has not ended within the bound.
  int wait_exit(std::chrono::milliseconds bound);

 private:
  pid_t pid_ = -1;
};

// orvane with its standard output on a pipe and ORVANE_LOG=warn (env as above); its standard
// error goes to /dev/null. Killed and reaped when the object goes.
class OrvaneProcess {
 public:
  explicit OrvaneProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  OrvaneProcess(const OrvaneProcess&) = delete;
  OrvaneProcess& operator=(const OrvaneProcess&) = delete;
  ~OrvaneProcess();

  // Reads until `text` has been printed, the output ends or the bound passes.
  bool wait_for(const std::string& text, std::chrono::milliseconds bound);
  void signal(int number);
  // The exit status, or -1 when it has not ended within the bound; reads the rest of the output.
  int wait_exit(std::chrono::milliseconds bound);
  const std::string& out() const { return out_text_; }

 private:
  bool read_some(std::chrono::milliseconds bound);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string out_text_;
};

// `orvane serve` on a port of 127.0.0.1 the kernel gave it, with ORVANE_LOG=info and no API
// credentials from this environment (env as above, then `args` after the bind address); its
// output in a file.
class ServeProcess {
 public:
  explicit ServeProcess(const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {});

  // Whether it answered /health/live within ten seconds.
  bool serving() const { return serving_; }
  std::uint16_t port() const { return port_; }
  std::string log() const;
  // The exit status after the signal, or -1 when the process outlives ten seconds.
  int stop(int signal_number = SIGTERM);

 private:
  TempDir dir_;
  ChildProcess process_;
  std::uint16_t port_ = 0;
  bool serving_ = false;
};

}  // namespace orvane::testing
