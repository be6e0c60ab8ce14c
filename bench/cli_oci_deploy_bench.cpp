// Twenty busybox replicas brought up three ways, timed from the first exec to the last exit: the
// orvane executable deploying a fixed service of 20 replicas on the production runtime (the
// image pulled once before any timing); a shell loop of `runc create` + `runc start` over 20
// bundles prepared beforehand from the one the deployment wrote; and the same work as the
// deployment done with the standard tools, per replica `skopeo copy` of the image from the
// registry into an OCI layout of its own, `umoci unpack` of it into a bundle, the deployment's
// config.json put in place, `runc create` and `runc start`. Every container, bundle and cgroup
// is removed after each round, outside the timing. Needs root, runc, skopeo and umoci. The
// orvane program is ORVANE_BINARY, or the one built beside this benchmark.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "registry_servers.h"
#include "files.h"

extern char** environ;

namespace {

using orvane::testing::read_file;

namespace fs = std::filesystem;
namespace fx = orvane::registry::fixtures;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kReplicas = 20;
// Only a hang guard: a round normally takes seconds.
constexpr auto kRoundBound = 300s;
// The deployed service and the hand-made containers have names of their own, so that they
// share no cgroup with containers of the tests.
constexpr const char* kService = "fleet";
constexpr const char* kLoopPrefix = "loop-";
constexpr const char* kToolsPrefix = "tools-";

// Waits for TERM without a busy loop: `wait` lets the trap run at once.
constexpr const char* kScript = "trap \"exit 0\" TERM; while :; do /bin/busybox sleep 1 & wait $!; done";

std::vector<std::string> names(const std::string& prefix) {
  std::vector<std::string> out;
  for (int i = 1; i <= kReplicas; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::string orvane_binary() {
  if (const char* set = std::getenv("ORVANE_BINARY")) return set;
  return ORVANE_BUILT_BINARY;
}

struct Ran {
  int status = -1;  // the exit status, 128 + signal, or -1 when it ran past kRoundBound
  std::string out;
};

// Runs argv with `extra_env` over this process's environment, stdin /dev/null, stdout read back
// and stderr appended to `err_log`; kills it past kRoundBound.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const fs::path& err_log) {
  std::vector<std::string> env_text = extra_env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto overridden = [&](const std::string& set) { return entry.starts_with(set.substr(0, set.find('=') + 1)); };
    if (std::ranges::none_of(extra_env, overridden)) env_text.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = argv;
  std::vector<char*> args;
  for (std::string& a : argv_text) args.push_back(a.data());
  args.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2: " + std::string(std::strerror(errno)));
  const int err = ::open(err_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (err >= 0) ::close(err);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }

  Ran ran;
  const auto deadline = Clock::now() + kRoundBound;
  bool late = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd{pipe_fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) == 0) {
      late = true;
      ::kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ran.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!late) ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// The end of a log, enough to show why a round failed.
std::string log_tail(const fs::path& path) {
  const std::string text = read_file(path);
  constexpr std::size_t kShown = 2000;
  return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

class Lab {
 public:
  Lab() : registry_(fx::test_image_store()) {
    std::ofstream(spec_file()) << "version: v1\ndeployment: bench\nservices:\n  " << kService
                               << ":\n    image:\n      name: " << registry_.host()
                               << "/lab/busybox:oci\n    command:\n      entrypoint: [/bin/busybox, sh, -c, '"
                               << kScript << "']\n    scale:\n      mode: fixed\n      replicas: " << kReplicas << "\n";
    // Pulls the image once, so that the rounds find it where the runtime keeps it, and writes
    // the bundle the hand-made ones copy.
    std::optional<std::string> failed = deploy();
    try {
      if (!failed) make_loop_bundles();
    } catch (const std::exception& e) {
      failed = std::string("cannot copy its bundle: ") + e.what();
    }
    clean_deployment();
    if (failed) throw std::runtime_error("the first deployment failed: " + *failed);
  }
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;
  ~Lab() {
    clean_deployment();
    clean_loop();
    clean_tools();
  }

  // The error, if the deployment did not bring up every replica.
  std::optional<std::string> deploy() {
    const Ran ran =
        run({orvane_binary(), "--runtime", "oci", "--state-dir", state_dir().string(), "deploy", spec_file().string()},
            {"ORVANE_BUNDLE_DIR=" + bundle_dir().string(), "ORVANE_ROOTFS_DIR=" + (dir_.path() / "rootfs").string(),
             "ORVANE_CACHE_DIR=" + (dir_.path() / "cache").string(),
             "ORVANE_VOLUME_DIR=" + (dir_.path() / "volumes").string()},
            log());
    const std::string summary = "  - " + std::string(kService) + " (" + std::to_string(kReplicas) + "/" +
                                std::to_string(kReplicas) + " replicas running)\n";
    if (ran.status != 0 || ran.out.find(summary) == std::string::npos) {
      return "orvane deploy ended with status " + std::to_string(ran.status) + ":\n" + ran.out + log_tail(log());
    }
    return std::nullopt;
  }

  std::optional<std::string> run_loop() {
    const std::string root = loop_state_dir().string();
    std::string ids;
    for (int i = 1; i <= kReplicas; ++i) ids += " " + std::to_string(i);
    const std::string script = "for i in" + ids + "; do runc --root " + root + " create --bundle " +
                               (dir_.path() / "loop").string() + "/b$i " + kLoopPrefix +
                               "$i </dev/null >/dev/null 2>&1 && runc --root " + root + " start " + kLoopPrefix +
                               "$i; done";
    const Ran ran = run({"sh", "-c", script}, {}, log());
    if (ran.status != 0)
      return "the runc loop ended with status " + std::to_string(ran.status) + ":\n" + log_tail(log());
    return std::nullopt;
  }

  std::optional<std::string> run_tools() {
    const std::string root = tools_state_dir().string();
    const std::string work = tools_dir().string();
    std::string ids;
    for (int i = 1; i <= kReplicas; ++i) ids += " " + std::to_string(i);
    const std::string script = "for i in" + ids + "; do skopeo copy --quiet --src-tls-verify=false docker://" +
                               registry_.host() + "/lab/busybox:oci oci:" + work + "/l$i:bb && umoci unpack --image " +
                               work + "/l$i:bb " + work + "/b$i >/dev/null && cp " + work + "/c$i.json " + work +
                               "/b$i/config.json && runc --root " + root + " create --bundle " + work + "/b$i " +
                               kToolsPrefix + "$i </dev/null >/dev/null 2>&1 && runc --root " + root + " start " +
                               kToolsPrefix + "$i || exit 1; done";
    const Ran ran = run({"sh", "-c", script}, {}, log());
    if (ran.status != 0)
      return "the standard tools ended with status " + std::to_string(ran.status) + ":\n" + log_tail(log());
    return std::nullopt;
  }

  // The error, if fewer than all replicas are running under `root`.
  std::optional<std::string> check_running(const fs::path& root) const {
    const Ran listed = run({"runc", "--root", root.string(), "list", "--format", "json"}, {}, dir_.path() / "list.log");
    const nlohmann::json containers = nlohmann::json::parse(listed.out, nullptr, false);
    const auto running = containers.is_array()
                             ? std::ranges::count_if(containers,
                                                     [](const nlohmann::json& c) {
                                                       return c.is_object() && c.value("status", "") == "running";
                                                     })
                             : 0;
    if (running == kReplicas) return std::nullopt;
    return std::to_string(running) + " containers running under " + root.string() + ":\n" + listed.out;
  }

  void clean_deployment() {
    clean(state_dir(), names(std::string(kService) + "-"));
    std::error_code ignored;
    fs::remove_all(bundle_dir(), ignored);
    fs::remove(log(), ignored);
  }
  void clean_loop() {
    clean(loop_state_dir(), names(kLoopPrefix));
    std::error_code ignored;
    fs::remove(log(), ignored);
  }
  // The containers, layouts and bundles of a round; the configurations stay for the next.
  void clean_tools() {
    clean(tools_state_dir(), names(kToolsPrefix));
    std::error_code ignored;
    for (int i = 1; i <= kReplicas; ++i) {
      fs::remove_all(tools_dir() / ("l" + std::to_string(i)), ignored);
      fs::remove_all(tools_dir() / ("b" + std::to_string(i)), ignored);
    }
    fs::remove(log(), ignored);
  }

  fs::path state_dir() const { return dir_.path() / "state"; }
  fs::path loop_state_dir() const { return dir_.path() / "loop-state"; }
  fs::path tools_state_dir() const { return dir_.path() / "tools-state"; }

 private:
  fs::path spec_file() const { return dir_.path() / "bench.yaml"; }
  fs::path bundle_dir() const { return dir_.path() / "bundles"; }
  fs::path log() const { return dir_.path() / "round.log"; }
  fs::path tools_dir() const { return dir_.path() / "tools"; }

  // The deployment's first bundle, its root copied and its cgroup and host name made each
  // container's own; the same configurations for the standard tools' bundles.
  void make_loop_bundles() {
    const fs::path source = bundle_dir() / (std::string(kService) + "-1");
    nlohmann::json config = nlohmann::json::parse(read_file(source / "config.json"));
    fs::create_directories(tools_dir());
    for (int i = 1; i <= kReplicas; ++i) {
      config["hostname"] = kToolsPrefix + std::to_string(i);
      config["linux"]["cgroupsPath"] = "/orvane/" + std::string(kToolsPrefix) + std::to_string(i);
      std::ofstream(tools_dir() / ("c" + std::to_string(i) + ".json")) << config.dump(2);
    }
    for (int i = 1; i <= kReplicas; ++i) {
      const fs::path bundle = dir_.path() / "loop" / ("b" + std::to_string(i));
      fs::create_directories(bundle);
      fs::copy(source / "rootfs", bundle / "rootfs", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      config["hostname"] = kLoopPrefix + std::to_string(i);
      config["linux"]["cgroupsPath"] = "/orvane/" + std::string(kLoopPrefix) + std::to_string(i);
      std::ofstream(bundle / "config.json") << config.dump(2);
    }
  }

  // Deletes every container under `root`, then the cgroups runc made for `expected` and their
  // parent, which runc leaves behind; one still in use elsewhere stays.
  void clean(const fs::path& root, const std::vector<std::string>& expected) const {
    if (fs::exists(root)) {
      const Ran listed = run({"runc", "--root", root.string(), "list", "-q"}, {}, dir_.path() / "list.log");
      std::istringstream ids(listed.out);
      for (std::string id; std::getline(ids, id);) {
        if (!id.empty()) run({"runc", "--root", root.string(), "delete", "--force", id}, {}, dir_.path() / "list.log");
      }
    }
    std::error_code ignored;
    for (const fs::directory_entry& controller : fs::directory_iterator("/sys/fs/cgroup", ignored)) {
      const fs::path parent = controller.path() / "orvane";
      for (const std::string& name : expected) ::rmdir((parent / name).c_str());
      ::rmdir(parent.c_str());
    }
  }

  orvane::testing::TempDir dir_;
  fx::RealRegistry registry_;
};

// The lab is made by the first benchmark that runs; a failure to make it is reported by each.
Lab* lab(std::string& why) {
  static std::string failure;
  static std::unique_ptr<Lab> made = [] {
    try {
      return std::make_unique<Lab>();
    } catch (const std::exception& e) {
      failure = e.what();
      return std::unique_ptr<Lab>();
    }
  }();
  why = failure;
  return made.get();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Seconds of every timed round of the standard tools in this process, for the ratio reported
// by the deployment's benchmark.
std::vector<double>& tools_rounds() {
  static std::vector<double> rounds;
  return rounds;
}

// One round: `round` timed, then `check` and `clean` untimed, whatever happened. The writes of
// the rounds before reach the disk first, so that no round pays for another's.
template <typename Round, typename Check, typename Clean>
std::optional<std::string> timed_round(Round round, Check check, Clean clean, double& seconds) {
  ::sync();
  std::optional<std::string> failed;
  try {
    const auto start = Clock::now();
    failed = round();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!failed) failed = check();
  } catch (const std::exception& e) {
    failed = e.what();
  }
  clean();
  return failed;
}

std::optional<std::string> loop_round(Lab& l, double& seconds) {
  return timed_round([&] { return l.run_loop(); }, [&] { return l.check_running(l.loop_state_dir()); },
                     [&] { l.clean_loop(); }, seconds);
}

// `sh -c 'for i in 1..20; do runc create ... && runc start ...; done'` over prepared bundles.
void BM_TwentyReplicas_RuncLoop(benchmark::State& state) {
  std::string why;
  Lab* l = lab(why);
  if (l == nullptr) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    double seconds = 0;
    const std::optional<std::string> failed = loop_round(*l, seconds);
    state.SetIterationTime(seconds);
    if (failed) {
      state.SkipWithError(failed->c_str());
      break;
    }
  }
}
BENCHMARK(BM_TwentyReplicas_RuncLoop)->Unit(benchmark::kMillisecond)->UseManualTime();

// Per replica: skopeo copy into a new OCI layout, umoci unpack, config.json, runc create and start.
void BM_TwentyReplicas_StandardTools(benchmark::State& state) {
  std::string why;
  Lab* l = lab(why);
  if (l == nullptr) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    double seconds = 0;
    const std::optional<std::string> failed = timed_round(
        [&] { return l->run_tools(); }, [&] { return l->check_running(l->tools_state_dir()); },
        [&] { l->clean_tools(); }, seconds);
    state.SetIterationTime(seconds);
    if (failed) {
      state.SkipWithError(failed->c_str());
      break;
    }
    tools_rounds().push_back(seconds);
  }
}
BENCHMARK(BM_TwentyReplicas_StandardTools)->Unit(benchmark::kMillisecond)->UseManualTime();

// `orvane --runtime oci deploy` of a fixed service of 20 replicas, until it exits after its
// summary. Each round is paired with a round of the runc loop, run just before or, every other
// pair, just after it, so that the two meet the machine in the same state: runc_ratio is the
// median of the pairs' ratios, runc_loop_s the median of the loop's rounds. tools_ratio, not
// paired, is the mean time over the median round of the standard tools, when those ran first.
void BM_TwentyReplicas_OrvaneDeploy(benchmark::State& state) {
  std::string why;
  Lab* l = lab(why);
  if (l == nullptr) {
    state.SkipWithError(why.c_str());
    return;
  }
  double total = 0;
  std::vector<double> loops;
  std::vector<double> ratios;
  for (auto _ : state) {
    double loop_seconds = 0;
    double seconds = 0;
    const auto ours = [&] {
      return timed_round([&] { return l->deploy(); }, [&] { return l->check_running(l->state_dir()); },
                         [&] { l->clean_deployment(); }, seconds);
    };
    std::optional<std::string> failed;
    if (ratios.size() % 2 == 0) {
      failed = loop_round(*l, loop_seconds);
      if (!failed) failed = ours();
    } else {
      failed = ours();
      if (!failed) failed = loop_round(*l, loop_seconds);
    }
    state.SetIterationTime(seconds);
    if (failed) {
      state.SkipWithError(failed->c_str());
      break;
    }
    total += seconds;
    loops.push_back(loop_seconds);
    ratios.push_back(seconds / loop_seconds);
  }
  if (!ratios.empty()) {
    state.counters["runc_ratio"] = median(ratios);
    state.counters["runc_loop_s"] = median(loops);
    if (!tools_rounds().empty()) state.counters["tools_ratio"] = total / static_cast<double>(ratios.size()) / median(tools_rounds());
  }
}
BENCHMARK(BM_TwentyReplicas_OrvaneDeploy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
