// The production runtime against real parts: a registry on loopback serving a busybox image,
// and real runc containers. Every container and cgroup a test makes is deleted by the fixture,
// also when the test fails.

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/create_runtime.h"
#include "orvane/agent/oci_runtime.h"
#include "orvane/core/async_runtime.h"
#include "log_capture.h"
#include "registry_servers.h"
#include "temp_dir.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace fx = orvane::registry::fixtures;
using namespace std::chrono_literals;

// Reads the file's bytes unchanged, with no newline translation, so CR bytes and invalid UTF-8
// written by a test come back exactly as written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent directories first, so a test can plant log files or a blocking file before
// the runtime has made any directory. The file is truncated and rewritten in binary mode.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type bits. If stat
// fails, the zero-initialised struct makes the result 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Gives each test its own temporary directory tree, a fresh OciRuntime over it, and a list of
// container directory names to delete in TearDown.
class OciRuntimeTest : public ::testing::Test {
 protected:
  // One registry serves every test in the suite. It is created once before the first test and
  // deleted after the last one.
  static void SetUpTestSuite() { registry_ = new fx::RealRegistry(fx::test_image_store()); }
  static void TearDownTestSuite() {
    delete registry_;
    registry_ = nullptr;
  }

  // All five runtime directories sit under the per-test temp dir, so state, bundles and volumes
  // never leak between tests.
  void SetUp() override {
    config_.state_dir = dir_.path() / "state";
    config_.rootfs_dir = dir_.path() / "rootfs";
    config_.bundle_dir = dir_.path() / "bundles";
    config_.cache_dir = dir_.path() / "cache";
    config_.volume_dir = dir_.path() / "volumes";
    // The cast to OciRuntime is needed because the tests use members such as container_entry and
    // log_dir. The ASSERT ends the test early if create_runtime returned some other runtime.
    runtime_ = std::dynamic_pointer_cast<OciRuntime>(run(create_runtime(config_, rt_.blocking().get_executor())));
    ASSERT_NE(runtime_, nullptr);
  }

  // Cleanup is best effort. Output is silenced and exit codes are ignored, because a test may
  // already have removed its containers. For each cgroup hierarchy, the container's directory is
  // removed first; the shared orvane directory goes only once it is empty.
  void TearDown() override {
    for (const std::string& name : made_) {
      const std::string quiet = " >/dev/null 2>&1";
      std::system(("runc --root '" + config_.state_dir.string() + "' delete --force " + name + quiet).c_str());
      std::system(("for c in /sys/fs/cgroup/*/orvane; do rmdir \"$c/" + name + "\"; rmdir \"$c\"; done" + quiet).c_str());
    }
  }

  // Blocks the test thread until the coroutine finishes on the async runtime. Its result is
  // returned and any exception it throws propagates to the caller.
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt_.block_on(std::move(task));
  }
  // Returns the AgentError the task throws. If the task succeeds, a test failure is recorded and a
  // placeholder error is returned so the calling assertions can still run. Exceptions of other
  // types pass through.
  template <class T>
  AgentError failure(asio::awaitable<T> task) {
    try {
      run(std::move(task));
    } catch (const AgentError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return AgentError::internal("none");
  }

  static std::string image() { return registry_->host() + "/lab/busybox:oci"; }

  // A service running `script` under busybox sh.
  static std::shared_ptr<spec::ServiceSpec> service(const std::string& script) {
    auto spec = std::make_shared<spec::ServiceSpec>();
    spec->image.name = image();
    spec->command.entrypoint = std::vector<std::string>{"/bin/busybox", "sh", "-c", script};
    return spec;
  }

  // The directory name is recorded before create is called, so TearDown still cleans up when
  // create throws partway through. The replica is always 1.
  ContainerId created(const std::string& service_name, const std::string& script) {
    const ContainerId id{service_name, 1};
    made_.push_back(container_dir_name(id));
    run(runtime_->create_container(id, service(script)));
    return id;
  }

  // A thin synchronous wrapper that blocks on the runtime's container_state call.
  ContainerState state(const ContainerId& id) { return run(runtime_->container_state(id)); }

  static fx::RealRegistry* registry_;
  // This member is declared before the runtime members, so it is destroyed after them and the
  // paths they hold stay valid until they are gone.
  fx::TempDir dir_;
  core::AsyncRuntime rt_{4};
  OciRuntimeConfig config_;
  std::shared_ptr<OciRuntime> runtime_;
  std::vector<std::string> made_;
};

fx::RealRegistry* OciRuntimeTest::registry_ = nullptr;

constexpr ContainerState::Kind kRunning = ContainerState::Kind::Running;

// Takes the runtime and the id by value, so each spawned coroutine owns its copies across
// suspension points. The create must finish before the start is issued.
asio::awaitable<void> bring_up(std::shared_ptr<OciRuntime> runtime, ContainerId id,
                               std::shared_ptr<const spec::ServiceSpec> spec) {
  co_await runtime->create_container(id, spec);
  co_await runtime->start_container(id);
}

TEST_F(OciRuntimeTest, RunsAContainerThroughItsWholeLife) {
  // Echoes once, then loops until SIGTERM, when the trap makes it exit with status 0.
  const ContainerId id = created("life", "echo started; trap 'exit 0' TERM; while true; do /bin/busybox sleep 0.1; done");
  const fs::path bundle = config_.bundle_dir / "life-1";
  // A freshly created container compares equal to a default ContainerState.
  EXPECT_EQ(state(id), ContainerState{});  // created: Pending
  EXPECT_EQ(mode_of(bundle), 0700u);
  EXPECT_EQ(mode_of(bundle / "config.json"), 0600u);
  const std::string config_text = read_file(bundle / "config.json");
  // config.json is pretty-printed with a two-space indent.
  EXPECT_EQ(config_text.substr(0, 4), "{\n  ");
  // The cgroups path is /orvane/ followed by the container directory name.
  EXPECT_EQ(nlohmann::json::parse(config_text)["linux"]["cgroupsPath"], "/orvane/life-1");
  EXPECT_EQ(read_file(bundle / "logs" / "stdout.log"), "");
  ASSERT_TRUE(runtime_->container_entry(id));
  // A container entry exists after create, but no PID is recorded until start.
  EXPECT_FALSE(runtime_->container_entry(id)->pid);

  // The log is cleared so that exactly one "started" message is expected for this start.
  fx::clear_log();
  run(runtime_->start_container(id));
  EXPECT_EQ(state(id).kind, kRunning);
  const std::optional<std::uint32_t> pid = runtime_->container_entry(id)->pid;
  ASSERT_TRUE(pid);
  EXPECT_EQ(fx::logged("Container life-1 started with PID Some(" + std::to_string(*pid) + ")").size(), 1u);

  const ExecResult both = run(runtime_->exec(id, {"/bin/busybox", "sh", "-c", "echo out; echo err >&2; exit 3"}));
  EXPECT_EQ(both.exit_code, 3);
  EXPECT_EQ(both.stdout_text, "out\n");
  EXPECT_EQ(both.stderr_text, "err\n");
  // A process killed by SIGKILL reports 128 + 9 = 137.
  EXPECT_EQ(run(runtime_->exec(id, {"/bin/busybox", "sh", "-c", "kill -KILL $$"})).exit_code, 137);
  // Invalid UTF-8 on stderr yields empty stderr text, while stdout from the same exec is still
  // returned.
  const ExecResult binary = run(runtime_->exec(id, {"/bin/busybox", "sh", "-c", "echo fine; printf '\\377' >&2"}));
  EXPECT_EQ(binary.stdout_text, "fine\n");
  EXPECT_EQ(binary.stderr_text, "");
  // Every exec must remove its exec- state directory from the runc root once it completes.
  for (const fs::directory_entry& entry : fs::directory_iterator(config_.state_dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("exec-")) << entry.path();
  }

  const ContainerStats stats = run(runtime_->container_stats(id));
  // Both counters come from the running container's cgroup, so a live busybox loop gives non-zero
  // values.
  EXPECT_GT(stats.memory_bytes, 0u);
  EXPECT_GT(stats.cpu_usage_usec, 0u);

  // The container's own output reaches its log file.
  while (run(runtime_->container_log_lines(id)).empty()) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(run(runtime_->container_log_lines(id)), std::vector<std::string>{"[stdout] started"});

  // The TERM trap ends the script with status 0, well within the 30s grace period.
  run(runtime_->stop_container(id, 30s));
  EXPECT_EQ(state(id), ContainerState::exited(0));
  EXPECT_EQ(run(runtime_->wait_container(id)), 0);

  run(runtime_->remove_container(id));
  const AgentError gone = failure(runtime_->container_state(id));
  // Once removed, the container's state directory is gone, and the error text says so.
  EXPECT_STREQ(gone.what(), "Container 'life-1' not found: container state directory not found");
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_FALSE(runtime_->container_entry(id));
  // Removal also deletes the container's cgroup directory under the memory hierarchy.
  EXPECT_FALSE(fs::exists("/sys/fs/cgroup/memory/orvane/life-1"));
}

TEST_F(OciRuntimeTest, GivesTheContainerItsVolumesAndEnvironment) {
  ::setenv("ORVANE_TEST_REGION", "north", 1);
  auto spec = service("exec /bin/busybox sleep 1000");
  spec->env = {{"REGION", "$E:ORVANE_TEST_REGION"}, {"PLAIN", "as written"}};
  // One named read-write volume, one anonymous volume, and a tmpfs limited to 1m.
  spec->storage = {{spec::StorageNamed{"shared", "/data", false, {}}}, {spec::StorageAnonymous{"/scratch", {}}},
                   {spec::StorageTmpfs{"/tmp", std::string("1m"), std::nullopt}}};
  const ContainerId id{"volumes", 1};
  made_.push_back("volumes-1");
  run(runtime_->create_container(id, spec));
  run(runtime_->start_container(id));
  ::unsetenv("ORVANE_TEST_REGION");

  const ExecResult env = run(runtime_->exec(id, {"/bin/busybox", "sh", "-c", "echo $REGION/$PLAIN"}));
  EXPECT_EQ(env.stdout_text, "north/as written\n");
  const ExecResult wrote = run(runtime_->exec(
      id, {"/bin/busybox", "sh", "-c", "echo kept > /data/file && echo gone > /scratch/file && /bin/busybox df /tmp"}));
  ASSERT_EQ(wrote.exit_code, 0) << wrote.stderr_text;
  // df lists the filesystem type, so "tmpfs" in its output shows /tmp is a tmpfs mount.
  EXPECT_NE(wrote.stdout_text.find("tmpfs"), std::string::npos) << wrote.stdout_text;
  EXPECT_EQ(read_file(config_.volume_dir / "shared" / "file"), "kept\n");
  std::vector<fs::path> anonymous;
  // Anonymous volumes live under volume_dir/_anon. Exactly one directory is expected, for
  // /scratch.
  for (const auto& entry : fs::directory_iterator(config_.volume_dir / "_anon")) anonymous.push_back(entry.path());
  ASSERT_EQ(anonymous.size(), 1u);
  EXPECT_EQ(read_file(anonymous[0] / "file"), "gone\n");

  run(runtime_->stop_container(id, 0s));
  run(runtime_->remove_container(id));
  // The named volume outlives the container; the anonymous one goes with it.
  EXPECT_EQ(read_file(config_.volume_dir / "shared" / "file"), "kept\n");
  EXPECT_FALSE(fs::exists(anonymous[0]));
}

// Creations and starts of several replicas at once take turns at runc's create and start.
TEST_F(OciRuntimeTest, CreatesReplicasSideBySide) {
  const auto spec = service("exec /bin/busybox sleep 1000");
  std::vector<ContainerId> ids;
  for (std::uint32_t replica = 1; replica <= 4; ++replica) {
    ids.push_back({"crowd", replica});
    made_.push_back(container_dir_name(ids.back()));
  }
  std::vector<std::future<void>> done;
  for (const ContainerId& id : ids) {
    // All four bring-ups are spawned onto the io context before any result is awaited, so they run
    // concurrently. Each future rethrows the coroutine's exception on get.
    done.push_back(asio::co_spawn(rt_.io(), bring_up(runtime_, id, spec), asio::use_future));
  }
  for (auto& d : done) d.get();
  for (const ContainerId& id : ids) {
    EXPECT_EQ(state(id).kind, kRunning) << id.to_string();
    run(runtime_->stop_container(id, 0s));
    run(runtime_->remove_container(id));
  }
}

TEST_F(OciRuntimeTest, KillsAContainerThatIgnoresTerm) {
  // A container's PID 1 without a handler ignores SIGTERM.
  const ContainerId id = created("stubborn", "exec /bin/busybox sleep 1000");
  run(runtime_->start_container(id));
  // The 200ms grace period is far shorter than the sleep.
  run(runtime_->stop_container(id, 200ms));
  while (state(id).kind == kRunning) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(state(id), ContainerState::exited(0));
  // A second stop finds nothing to signal and still succeeds.
  run(runtime_->stop_container(id, 0s));
}

TEST_F(OciRuntimeTest, ReportsCreationFailures) {
  // A second creation under a running container's name touches none of its files.
  const ContainerId id = created("twice", "echo first; exec /bin/busybox sleep 1000");
  run(runtime_->start_container(id));
  const fs::path bundle = config_.bundle_dir / "twice-1";
  while (read_file(bundle / "logs" / "stdout.log").empty()) std::this_thread::sleep_for(20ms);
  const std::string config_before = read_file(bundle / "config.json");
  const AgentError again = failure(runtime_->create_container(id, service("true")));
  EXPECT_EQ(again.kind(), AgentError::Kind::CreateFailed);
  EXPECT_STREQ(again.what(),
               "Failed to create container 'twice-1': failed to create container: container with given ID already exists");
  EXPECT_EQ(read_file(bundle / "logs" / "stdout.log"), "first\n");
  EXPECT_EQ(read_file(bundle / "config.json"), config_before);
  EXPECT_EQ(state(id).kind, kRunning);

  auto missing = service("true");
  missing->image.name = registry_->host() + "/lab/nothing:latest";
  const AgentError pull = failure(runtime_->create_container({"nothing", 1}, missing));
  EXPECT_EQ(pull.kind(), AgentError::Kind::PullFailed);
  // rfind with position 0 is a prefix test, because the pull error's tail is not fixed.
  EXPECT_EQ(std::string(pull.what()).rfind("Failed to pull image '" + missing->image.name + "': failed to pull image: ", 0),
            0u)
      << pull.what();

  // A service name must not lead out of the directories it is joined to.
  for (const std::string name : {"../escape", "a/b", ".hidden", "x:y", ""}) {
    const AgentError refused = failure(runtime_->create_container({name, 1}, service("true")));
    EXPECT_EQ(refused.kind(), AgentError::Kind::InvalidSpec) << name;
    EXPECT_EQ(failure(runtime_->container_state({name, 1})).kind(), AgentError::Kind::NotFound) << name;
    EXPECT_EQ(failure(runtime_->container_logs({name, 1}, 0)).kind(), AgentError::Kind::NotFound) << name;
    EXPECT_EQ(failure(runtime_->exec({name, 1}, {"true"})).kind(), AgentError::Kind::NotFound) << name;
  }
  // Checks that "../escape" never created a directory beside bundle_dir.
  EXPECT_FALSE(fs::exists(config_.bundle_dir.parent_path() / "escape-1"));
  std::vector<std::string> bundles;
  for (const auto& entry : fs::directory_iterator(config_.bundle_dir)) bundles.push_back(entry.path().filename());
  // Sorted so the comparison does not depend on directory iteration order.
  std::ranges::sort(bundles);
  // The failed pull's creation took its own new bundle away again.
  EXPECT_EQ(bundles, (std::vector<std::string>{"twice-1"}));
}

TEST_F(OciRuntimeTest, FailsToCreateWhereTheBundleCannotGo) {
  // A regular file at the bundle path makes creating the bundle directory fail. Replica 0 is
  // accepted.
  write_file(config_.bundle_dir / "web-0", "a file where the bundle would be");
  const AgentError e = failure(runtime_->create_container({"web", 0}, service("true")));
  EXPECT_EQ(std::string(e.what()).rfind("Failed to create container 'web-0': failed to create bundle directory: ", 0), 0u)
      << e.what();
}

TEST_F(OciRuntimeTest, ToleratesContainersThatDoNotExist) {
  const ContainerId never{"never", 1};
  // Removing a container that never existed succeeds, and waiting on one returns 0.
  run(runtime_->remove_container(never));
  EXPECT_EQ(run(runtime_->wait_container(never)), 0);
  EXPECT_EQ(failure(runtime_->stop_container(never, 1s)).kind(), AgentError::Kind::NotFound);
  EXPECT_EQ(failure(runtime_->start_container(never)).kind(), AgentError::Kind::StartFailed);
  const AgentError stats = failure(runtime_->container_stats(never));
  EXPECT_EQ(std::string(stats.what()).rfind("Internal error: failed to read cgroup stats for container never-1: ", 0), 0u)
      << stats.what();

  // An empty state directory makes the lookup fail later, at loading, and the message says so.
  fs::create_directories(config_.state_dir / "never-1");
  const AgentError unloadable = failure(runtime_->container_state(never));
  EXPECT_EQ(std::string(unloadable.what()).rfind("Container 'never-1' not found: failed to load container: ", 0), 0u)
      << unloadable.what();
}

TEST_F(OciRuntimeTest, RefusesExecsThatCannotRun) {
  // An empty command is refused before anything is written under the state directory.
  const AgentError empty = failure(runtime_->exec({"web", 1}, {}));
  EXPECT_STREQ(empty.what(), "Invalid spec: exec command cannot be empty");
  EXPECT_TRUE(fs::is_empty(config_.state_dir));

  const AgentError nowhere = failure(runtime_->exec({"web", 1}, {"true"}));
  // An exec into a container that does not exist surfaces as a CreateFailed message naming the
  // container.
  EXPECT_EQ(std::string(nowhere.what()).rfind("Failed to create container 'web-1': failed to exec in container: ", 0), 0u)
      << nowhere.what();
  // Nor does a failed call leave its directory behind.
  std::size_t exec_dirs = 0;
  for (const auto& entry : fs::directory_iterator(config_.state_dir)) {
    exec_dirs += entry.path().filename().string().starts_with("exec-") ? 1 : 0;
  }
  EXPECT_EQ(exec_dirs, 0u);
}

TEST_F(OciRuntimeTest, PullsByPolicy) {
  run(runtime_->pull_image(image()));
  // Always pulls again even though the image was just fetched.
  run(runtime_->pull_image_with_policy(image(), spec::PullPolicy::Always));
  // Never touches no network, whatever the text.
  run(runtime_->pull_image_with_policy("not a reference", spec::PullPolicy::Never));
  // No registry answers at this address, so the pull must fail.
  const std::string unreachable = "127.0.0.1:1/lab/busybox:oci";
  const AgentError e = failure(runtime_->pull_image(unreachable));
  EXPECT_EQ(e.kind(), AgentError::Kind::PullFailed);
  EXPECT_EQ(std::string(e.what()).rfind("Failed to pull image '" + unreachable + "': failed to pull image: ", 0), 0u)
      << e.what();
}

TEST_F(OciRuntimeTest, ReadsLogFilesWithHeadersAndTail) {
  const ContainerId id{"logs", 1};
  // log_dir is derived from bundle_dir and the container name even when no container exists. With
  // no files present, both readers return empty.
  const fs::path logs = runtime_->log_dir(id);
  EXPECT_EQ(logs, config_.bundle_dir / "logs-1" / "logs");
  EXPECT_EQ(run(runtime_->container_logs(id, 0)), "");
  EXPECT_TRUE(run(runtime_->container_log_lines(id)).empty());

  write_file(logs / "stdout.log", "a\nb\n");
  write_file(logs / "stderr.log", "");
  // An empty stderr.log adds no section, so only the stdout header and its text appear.
  EXPECT_EQ(run(runtime_->container_logs(id, 0)), "[stdout]\na\nb\n");
  write_file(logs / "stderr.log", "e\n");
  const struct {
    std::size_t tail;
    std::string text;
  } cases[] = {{0, "[stdout]\na\nb\n\n[stderr]\ne\n"}, {2, "[stderr]\ne"}, {10, "[stdout]\na\nb\n\n[stderr]\ne\n"}};
  for (const auto& c : cases) EXPECT_EQ(run(runtime_->container_logs(id, c.tail)), c.text) << c.tail;

  write_file(logs / "stdout.log", "x\r\ny");
  write_file(logs / "stderr.log", "bad \xff byte\n");
  // Lines are split on CRLF and on a final unterminated line. The stderr file with an invalid byte
  // contributes no lines.
  EXPECT_EQ(run(runtime_->container_log_lines(id)), (std::vector<std::string>{"[stdout] x", "[stdout] y"}));
  // container_logs returns the raw bytes, so the CR is kept.
  EXPECT_EQ(run(runtime_->container_logs(id, 0)), "[stdout]\nx\r\ny");
}

TEST(CreateRuntime, StopsAtTheFirstDirectoryItCannotMake) {
  fx::TempDir dir;
  // A regular file stands where rootfs_dir's parent should be, so that directory cannot be made.
  write_file(dir.path() / "file", "x");
  OciRuntimeConfig config;
  config.state_dir = dir.path() / "state";
  config.rootfs_dir = dir.path() / "file" / "rootfs";
  config.bundle_dir = dir.path() / "bundles";
  config.cache_dir = dir.path() / "cache";
  config.volume_dir = dir.path() / "volumes";
  core::AsyncRuntime rt(2);
  try {
    rt.block_on(create_runtime(config, rt.blocking().get_executor()));
    ADD_FAILURE() << "no error";
  } catch (const AgentError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to create container 'runtime': failed to create directory " + config.rootfs_dir.string() +
                  ": Not a directory");
  }
  // state_dir was made, with mode 0700, before the failure. The later bundle and volume
  // directories were never attempted.
  EXPECT_EQ(mode_of(config.state_dir), 0700u);
  EXPECT_FALSE(fs::exists(config.bundle_dir));
  EXPECT_FALSE(fs::exists(config.volume_dir));
}

TEST(OciRuntimeConfig, ReadsTheSystemdSwitch) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"TRUE", true}, {"True", true}, {"true", true}, {"1", true},   {"yes", false},
               {"0", false},   {"01", false},  {"", false},     {" true", false}, {"true ", false}};
  for (const auto& c : cases) {
    ::setenv("ORVANE_USE_SYSTEMD", c.value, 1);
    EXPECT_EQ(OciRuntimeConfig::from_env().use_systemd, c.on) << "'" << c.value << "'";
  }
  ::unsetenv("ORVANE_USE_SYSTEMD");
  ::setenv("ORVANE_BUNDLE_DIR", "/not\xff/utf8", 1);
  ::setenv("ORVANE_STATE_DIR", "", 1);
  const OciRuntimeConfig config = OciRuntimeConfig::from_env();
  EXPECT_EQ(config.bundle_dir, "/var/lib/orvane/bundles");
  EXPECT_EQ(config.state_dir, "");
  EXPECT_FALSE(config.use_systemd);
  ::unsetenv("ORVANE_BUNDLE_DIR");
  ::unsetenv("ORVANE_STATE_DIR");
}

}  // namespace
}  // namespace orvane::agent
