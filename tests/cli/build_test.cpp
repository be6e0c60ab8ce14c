// `orvane build` through the built binary: real images from real buildah (private storage,
// chroot isolation, bases FROM scratch with a static busybox), and with a stand-in buildah the
// command's own choices: templates, build arguments, texts, a reader that goes away.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "buildah_storage.h"
#include "processes.h"
#include "temp_dir.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::Output;
using testing::run_orvane;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds through real buildah: SetUp writes the busybox context, storage_ is the storage the
// checks query afterwards, and each test ends by checking what is left there.
class RealBuild : public ::testing::Test {
 protected:
  void SetUp() override { builder::fixtures::write_busybox_context(context()); }
  fs::path context() const { return dir_.path() / "ctx"; }
  void write(const fs::path& relative, std::string_view text) {
    fs::create_directories((context() / relative).parent_path());
    std::ofstream(context() / relative) << text;
  }
  Output build(std::vector<std::string> args) {
    // --no-tui makes the progress come out as the plain lines matched below.
    args.insert(args.begin(), {"build", "--no-tui"});
    args.push_back(context().string());  // absolute: the test's working directory is elsewhere
    // warn keeps info log lines off standard error, and NO_COLOR keeps colour codes out, so exact
    // substrings match.
    return run_orvane(args, {"ORVANE_LOG=warn", "NO_COLOR=1"});
  }
  // The container list must be empty, so no working container survived, and exactly the given
  // images, in this order, may remain.
  void expect_nothing_left_but(const std::vector<std::string>& images) {
    EXPECT_EQ(storage_.lines({"containers", "--quiet"}), std::vector<std::string>{});
    EXPECT_EQ(storage_.lines({"images", "--format", "{{.Name}}:{{.Tag}}"}), images);
  }

  orvane::testing::TempDir dir_;
  builder::fixtures::BuildahStorage storage_;
};

// ${BASE} comes from an ARG before the first FROM; busybox installs its applets as links so the
// later shell-form RUN finds sh and echo, and that RUN writes the greeting plus one line to
// stderr.
constexpr std::string_view kTools =
    "FROM ${BASE} AS tools\n"
    "ARG GREETING=hello\n"
    "COPY busybox /bin/busybox\n"
    "RUN [\"/bin/busybox\", \"mkdir\", \"-p\", \"/usr/bin\", \"/sbin\", \"/usr/sbin\"]\n"
    "RUN [\"/bin/busybox\", \"--install\", \"-s\"]\n"
    "RUN echo \"$GREETING\" > /greeting && echo to-stderr >&2\n";

TEST_F(RealBuild, TwoStagesFromScratch) {
  write("app/hello.txt", "from the context\n");
  write("Dockerfile", "ARG BASE=scratch\n" + std::string(kTools) +
                          "FROM scratch\nCOPY --from=tools /bin /bin\nCOPY --from=tools /greeting /greeting\n"
                          "COPY app/ /app/\nENV MODE=production PATH=/bin\nLABEL org.example.team=builders\n"
                          "WORKDIR /app\nENTRYPOINT [\"/bin/sh\", \"-c\"]\nCMD [\"cat /greeting\"]\n");
  // Two tags and a build argument that overrides GREETING's default of hello; --verbose-build
  // makes step output visible.
  const Output o = build({"--verbose-build", "-t", "demo:1", "-t", "demo:latest", "--build-arg", "GREETING=bonjour"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The base prints as scratch once ${BASE} is substituted, and the ARG step prints in its
  // structured form.
  EXPECT_TRUE(contains(o.out, "==> Stage 1: tools (scratch)\n  -> Arg(ArgInstruction {")) << o.out;
  EXPECT_TRUE(contains(o.out, "==> Stage 2: unnamed (scratch)\n")) << o.out;
  // The RUN's stderr line reaches orvane's standard error, indented five spaces.
  EXPECT_TRUE(contains(o.err, "     to-stderr\n")) << o.err;
  const std::size_t built = o.out.find("\nBuilt image: ");
  ASSERT_NE(built, std::string::npos) << o.out;
  // Tags follow the image line in the order they were given.
  EXPECT_TRUE(contains(o.out.substr(built), "\n  Tagged: demo:1\n  Tagged: demo:latest\nBuild time: ")) << o.out;

  // Unqualified tags are stored with the localhost/ prefix, and the tools stage leaves no image of
  // its own.
  expect_nothing_left_but({"localhost/demo:1", "localhost/demo:latest"});
  const auto image = nlohmann::json::parse(storage_.buildah({"inspect", "--type", "image", "demo:1"}));
  const auto& config = image["OCIv1"]["config"];
  EXPECT_EQ(config["Env"], nlohmann::json({"MODE=production", "PATH=/bin"}));
  EXPECT_EQ(config["Labels"]["org.example.team"], "builders");
  EXPECT_EQ(config["WorkingDir"], "/app");
  EXPECT_EQ(config["Entrypoint"], nlohmann::json({"/bin/sh", "-c"}));
  EXPECT_EQ(config["Cmd"], nlohmann::json({"cat /greeting"}));
  const std::string container = storage_.lines({"from", "demo:1"}).at(0);
  // Running the image shows that the build argument reached RUN (bonjour, not hello) and that COPY
  // took the file from the context.
  EXPECT_EQ(storage_.buildah({"run", container, "--", "cat", "/greeting", "/app/hello.txt"}), "bonjour\nfrom the context\n");
  // The container made for this check is removed here by the test, not by the build.
  storage_.buildah({"rm", container});
}

TEST_F(RealBuild, AFailingRunLeavesNoContainerOrStageImage) {
  // busybox run as "sh" is a shell: enough for shell-form RUN steps.
  write("Dockerfile",
        "FROM scratch AS Tools\nCOPY busybox /bin/sh\nFROM Tools\nRUN true\nFROM scratch\n"
        "COPY --from=Tools /bin/sh /bin/sh\nRUN echo failing >&2; exit 7\n");
  // The second stage starts FROM the named Tools stage; the last RUN prints one stderr line, which
  // becomes the failure message, and exits 7, which shows up in the cause.
  const Output o = build({"-t", "never"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(contains(o.err, "Build failed: failing\n")) << o.err;
  EXPECT_TRUE(contains(o.err,
                       "Error: Build failed\n\nCaused by:\n    RUN command failed with exit code 7: echo failing "
                       ">&2; exit 7\n"))
      << o.err;
  // Even after the failure no container and no image remain, including any image of the stages
  // that had already finished.
  expect_nothing_left_but({});
}

TEST_F(RealBuild, SourcesOutsideTheContextAreRefusedBeforeAnyStep) {
  // A link inside the context that points at /etc, so the COPY source resolves to a place outside
  // the context.
  fs::create_symlink("/etc", context() / "link");
  write("Dockerfile", "FROM scratch\nCOPY link/passwd /x\n");
  // The refusal comes before any step: nothing on standard output, not even a stage header, and
  // nothing left in storage.
  const Output o = build({});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(contains(o.err, "Caused by:\n    Path escape attempt: 'link/passwd' escapes build context\n")) << o.err;
  expect_nothing_left_but({});
}

// A stand-in buildah in the home directory, the first place looked in: it records every command.
class FakeBuild : public ::testing::Test {
 protected:
  // The script appends its arguments to the log, answers --version, from and commit with fixed
  // text, and prints fifty lines for run, so commands() shows what orvane asked of buildah.
  void SetUp() override {
    fs::create_directories(home() / ".orvane" / "bin");
    fs::create_directories(context());
    std::ofstream(buildah()) << "#!/bin/sh\necho \"$*\" >> '" << log().string() << "'\n"
                             << "case \"$1\" in\n  --version) echo 'buildah version 1.33.7';;\n"
                             << "  from) echo ctr1;;\n  commit) echo sha256:abc;;\n"
                             << "  run) i=0; while [ $i -lt 50 ]; do echo \"line $i of output\"; i=$((i+1)); done;;\n"
                             << "esac\n";
    // owner_all includes execute, so the script can be run as a program.
    fs::permissions(buildah(), fs::perms::owner_all);
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path context() const { return dir_.path() / "ctx"; }
  fs::path buildah() const { return home() / ".orvane" / "bin" / "buildah"; }
  fs::path log() const { return dir_.path() / "log"; }
  std::vector<std::string> env() const { return {"HOME=" + home().string(), "ORVANE_LOG=info", "NO_COLOR=1"}; }
  // --version probes are dropped so positions count only build commands: 0 is from, 1 the first
  // run.
  std::vector<std::string> commands() const {
    std::vector<std::string> lines;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) {
      if (line != "--version") lines.push_back(line);
    }
    return lines;
  }

  orvane::testing::TempDir dir_;
};

TEST_F(FakeBuild, AutoDetectionWinsOverANamedTemplate) {
  std::ofstream(context() / "Cargo.toml") << "";
  // Both --runtime node20 and --runtime-auto are given: detection from Cargo.toml wins, so the
  // first command starts from the rust image, and the info log shows which path was taken.
  const Output o = run_orvane({"build", "--runtime", "node20", "--runtime-auto", context().string()}, env());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(commands().at(0), "from rust:alpine");
  EXPECT_TRUE(contains(o.err, "Auto-detecting runtime from project files"));
  EXPECT_FALSE(contains(o.err, "Using specified runtime template"));
  // No tags: the result has no Tagged line.
  EXPECT_TRUE(contains(o.out, "\nBuilt image: sha256:abc\nBuild time: ")) << o.out;
  EXPECT_FALSE(contains(o.out, "Tagged"));
}

TEST_F(FakeBuild, CommandLineFaults) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"build", "--runtime", "nodejs18", "."},
       "Error: Unknown runtime: 'nodejs18'. Available runtimes: node20, node22, python312, python313, rust, go, deno, "
       "bun\n"},
      {{"build", "./missing"},
       "Error: Failed to create image builder\n\nCaused by:\n    0: Failed to read build context at './missing': Build "
       "context directory not found\n    1: Build context directory not found\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> quiet = env();
    // The second entry of env() is ORVANE_LOG; off leaves only the error text, so the whole of
    // standard error can be compared.
    quiet[1] = "ORVANE_LOG=off";
    const Output o = run_orvane(c.args, quiet);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_FALSE(fs::exists(log()));  // neither started a buildah process
}

TEST_F(FakeBuild, BuildArgumentsWithoutValueAreSkippedWithAWarning) {
  std::ofstream(context() / "Dockerfile") << "FROM scratch\nARG A\nARG B\nRUN x\n";
  // NOEQ has no '=' and is skipped with a warning; A=b=c splits at the first '=', a repeated B
  // keeps its last value, and =x gives an empty key no ARG declares, which draws the undeclared
  // warning.
  const Output o = run_orvane({"build", "--build-arg", "NOEQ", "--build-arg", "A=b=c", "--build-arg", "B=1",
                               "--build-arg", "B=2", "--build-arg", "=x", context().string()},
                              env());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.err, "Warning: invalid build-arg 'NOEQ', expected KEY=VALUE\n"));
  EXPECT_TRUE(contains(o.err, "Build argument is not declared by any ARG"));
  // Index 1 is the RUN: declared arguments reach it as --env in declaration order, and shell-form
  // RUN goes through /bin/sh -c.
  EXPECT_EQ(commands().at(1), "run --env A=b=c --env B=2 ctr1 -- /bin/sh -c x");
}

// A reader that has gone (a pager that quit) does not end the build half-way.
TEST_F(FakeBuild, AClosedStandardOutputEndsTheBuildCleanly) {
  std::ofstream(context() / "Dockerfile") << "FROM scratch\nRUN a\nRUN b\n";
  // The read end is closed at once, so every write to the child's standard output fails, as it
  // would after a reader exits.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  // The child takes the pipe as standard output, sets HOME so the script is found, and execs the
  // binary; 127 marks a failed exec.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("ORVANE_LOG", "off", 1);
    const std::string binary = std::getenv("ORVANE_BINARY");
    const std::string ctx = context().string();
    ::execl(binary.c_str(), binary.c_str(), "build", "--verbose-build", ctx.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by a signal here would mean the closed pipe killed the build rather than being handled.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The build still runs to status 0, and its last buildah call is removing the container.
  EXPECT_EQ(commands().back(), "rm ctr1");
}

// buildah runs in process groups of its own, so Ctrl+C at a terminal reaches orvane alone: the
// running step must still be ended and the working container removed.
TEST_F(FakeBuild, CtrlCEndsTheRunningStepAndRemovesTheContainer) {
  const fs::path step_pid = dir_.path() / "step.pid";
  // For run this script records its own pid and then execs sleep, so the recorded pid belongs to
  // the step's process.
  std::ofstream(buildah()) << "#!/bin/sh\necho \"$*\" >> '" << log().string() << "'\n"
                           << "case \"$1\" in\n  --version) echo 'buildah version 1.33.7';;\n  from) echo ctr1;;\n"
                           << "  run) echo $$ > '" << step_pid.string() << "'; echo started; exec sleep 60;;\nesac\n";
  std::ofstream(context() / "Dockerfile") << "FROM scratch\nRUN wait\n";
  testing::OrvaneProcess orvane({"build", "--verbose-build", context().string()}, env());
  // Waiting for the step's output first ensures SIGINT arrives while the step is running.
  ASSERT_TRUE(orvane.wait_for("     started\n", std::chrono::seconds(30))) << orvane.out();
  orvane.signal(SIGINT);
  // An interrupted build exits with status 1.
  EXPECT_EQ(orvane.wait_exit(std::chrono::seconds(30)), 1);
  EXPECT_EQ(commands().back(), "rm ctr1");
  std::string pid;
  std::ifstream(step_pid) >> pid;
  ASSERT_FALSE(pid.empty());
  // The step's pid no longer having a /proc entry shows that the sleeping step was ended, not left
  // running.
  EXPECT_FALSE(fs::exists("/proc/" + pid));
}

}  // namespace
}  // namespace orvane::cli
