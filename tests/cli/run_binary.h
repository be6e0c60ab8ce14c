#pragma once
// Runs the built orvane binary (path in ORVANE_BINARY) with its output captured, to its end or
// as a process a test can wait for, signal and reap.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace orvane::cli::testing {

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// `env` entries "NAME=value" are set, "NAME" alone is removed, on top of this process's environment.
Output run_orvane(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Whether run_orvane_privately can run here (root, with unshare).
bool can_hide_data_dir();
// run_orvane in a mount namespace of its own whose /var/lib is an empty tmpfs, so the machine's
// own /var/lib/orvane is neither read nor written. A non-empty `seed_config` names a file put
// there as node_config.json first; a non-empty `keep_dir` receives what /var/lib/orvane holds
// afterwards.
Output run_orvane_privately(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            const std::string& seed_config, const std::string& keep_dir);

// orvane as a child with its standard output on a pipe and ORVANE_LOG=warn (env as above); its
// standard error goes to /dev/null. Killed and reaped when the object goes.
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

}  // namespace orvane::cli::testing
