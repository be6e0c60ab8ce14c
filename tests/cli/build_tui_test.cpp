// `orvane build` full-screen in a real terminal: tmux on a private socket, a shell in its pane
// that starts the build, the screen read back with capture-pane while the build runs and after
// it ends, keys sent with send-keys. A real buildah build (private storage, FROM scratch with a
// static busybox), and a stand-in buildah whose RUN prints 100 lines and then waits for the
// test, for the keys, a resize and a kill while the view runs.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "buildah_storage.h"
#include "orvane/core/child_process.h"
#include "run_command.h"
#include "temp_dir.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One tmux server of this test's own, with one session running a shell.
class Tmux {
 public:
  Tmux(const fs::path& dir, int width, int height)
      : socket_(dir / ("tmux-" + std::to_string(width) + "x" + std::to_string(height))) {
    run({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y", std::to_string(height), "sh"});
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  ~Tmux() { orvane::testing::run_command({"tmux", "-S", socket_.string(), "kill-server"}); }

  std::string run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-u", "-S", socket_.string(), "-f", "/dev/null"});
    const core::ProcessResult result = orvane::testing::run_command(args);
    if (result.exit_code != 0) throw std::runtime_error("tmux failed: " + result.stderr_text);
    return result.stdout_text;
  }
  std::string screen(bool colours = false) const {
    return colours ? run({"capture-pane", "-p", "-e", "-t", "t"}) : run({"capture-pane", "-p", "-t", "t"});
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> lines;
    std::istringstream in(screen());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string pane(const std::string& format) const { return run({"display-message", "-p", "-t", "t", format}); }
  void type(const std::string& line) const {
    run({"send-keys", "-t", "t", "-l", line});
    run({"send-keys", "-t", "t", "Enter"});
  }
  void keys(const std::vector<std::string>& names) const {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), names.begin(), names.end());
    run(args);
  }
  // Polls the screen until `done` holds; false when the bound passes first.
  bool wait_until(const std::function<bool(const std::string&)>& done, std::chrono::seconds bound = 60s) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done(screen())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool wait_for(const std::string& text, std::chrono::seconds bound = 60s) const {
    return wait_until([&](const std::string& s) { return contains(s, text); }, bound);
  }

 private:
  fs::path socket_;
};

// The text of screen row `y` as tmux shows it.
std::string row(const Tmux& tmux, std::size_t y) {
  const std::vector<std::string> rows = tmux.rows();
  return y < rows.size() ? rows[y] : std::string();
}

class BuildInTerminal : public ::testing::Test {
 protected:
  fs::path dir() const { return dir_.path(); }
  fs::path context() const { return dir() / "ctx"; }
  // Starts the build from the pane's shell; its pid goes to "pid", its exit status to the screen.
  void start(const Tmux& tmux, const std::vector<std::string>& env, const std::string& args) const {
    std::string command = "cd " + shell_quoted(dir().string()) + " && stty -a > stty-before && sh -c 'echo $$ > pid; exec env";
    for (const std::string& e : env) command += " " + e;
    command += " \"$ORVANE_BINARY\" build " + args + " " + context().string() + "'; echo \"exit=$?\"";
    tmux.type(command);
  }
  // What `stty -a` says in the pane's shell now.
  std::string stty_now(const Tmux& tmux) const {
    const fs::path file = dir() / "stty-now";
    fs::remove(file);
    tmux.type("stty -a > stty-now.part && mv stty-now.part stty-now");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return read_file(file);
  }
  orvane::testing::TempDir dir_;
};

// Columns of a row of box drawing and ASCII: one per character.
std::size_t columns(const std::string& row) {
  std::size_t n = 0;
  for (const char c : row) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

// A stand-in buildah in the home directory, the first place looked in. Its RUN prints lines 1
// to 99 on standard output and, a moment later (two pipes are read in no set order), line 100 on
// standard error, then waits for the file "release"
// (at most 30 s).
class StandInBuild : public BuildInTerminal {
 protected:
  void SetUp() override {
    fs::create_directories(home() / ".orvane" / "bin");
    fs::create_directories(context());
    std::ofstream(context() / "Dockerfile") << "FROM scratch AS app\nRUN make\nRUN check\n";
    const fs::path buildah = home() / ".orvane" / "bin" / "buildah";
    std::ofstream(buildah) << "#!/bin/sh\ncase \"$1\" in\n  --version) echo 'buildah version 1.33.7';;\n"
                           << "  from) echo ctr1;;\n  commit) echo sha256:abc;;\n"
                           << "  run) i=1; while [ $i -lt 100 ]; do echo \"line $i\"; i=$((i+1)); done\n"
                           << "       sleep 0.3; echo 'line 100' >&2; n=0\n"
                           << "       while [ ! -e '" << release().string() << "' ] && [ $n -lt 600 ]; do\n"
                           << "         sleep 0.05; n=$((n+1)); done;;\nesac\n";
    fs::permissions(buildah, fs::perms::owner_all);
  }
  void TearDown() override { release_build(); }
  fs::path home() const { return dir() / "home"; }
  fs::path release() const { return dir() / "release"; }
  void release_build() const { std::ofstream(release()) << ""; }
  std::vector<std::string> env() const { return {"HOME=" + home().string(), "ORVANE_LOG=warn"}; }
};

TEST_F(StandInBuild, KeysScrollTheOutputAndQuitShowsTheResult) {
  const Tmux tmux(dir(), 100, 30);
  start(tmux, env(), "");
  // 30 rows: output rows 16 to 27 inside its block; following keeps the scroll at 100 - 10. The
  // view is at its end already before the last line arrives: wait for that line.
  ASSERT_TRUE(tmux.wait_until([&](const std::string&) {
    return contains(row(tmux, 27), " 100% ") && row(tmux, 16).rfind("│line 89 ", 0) == 0;
  }, 10s)) << tmux.screen();
  EXPECT_TRUE(contains(row(tmux, 1), "Stage 1/1: app (scratch)")) << tmux.screen();
  EXPECT_TRUE(contains(row(tmux, 2), "0/1 instructions"));
  EXPECT_TRUE(contains(row(tmux, 4), "┌ Stage: app ─"));
  EXPECT_TRUE(contains(row(tmux, 5), "▶ Run(RunInstruction {"));
  EXPECT_EQ(row(tmux, 16), "│line 89" + std::string(91, ' ') + "│");
  EXPECT_TRUE(contains(row(tmux, 29), "q: quit | arrows/jk: scroll | PgUp/PgDn: page"));

  const struct {
    std::vector<std::string> keys;
    std::string first_line;
    std::string percent;
  } steps[] = {
      {{"Home"}, "│line 1 ", " 12% "},
      {{"j", "j", "Down"}, "│line 4 ", " 15% "},
      {{"PageDown"}, "│line 14 ", " 25% "},
      {{"k"}, "│line 13 ", " 24% "},
      {{"End"}, "│line 89 ", " 100% "},
      // End goes to 90, beyond the 88 that 12 rows need: two presses show nothing new, the third does.
      {{"Up", "k"}, "│line 89 ", " 100% "},
      {{"k"}, "│line 88 ", " 99% "},
      {{"PageUp"}, "│line 78 ", " 89% "},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.keys.front());
    tmux.keys(step.keys);
    EXPECT_TRUE(tmux.wait_until([&](const std::string&) {
      return row(tmux, 16).rfind(step.first_line, 0) == 0 && contains(row(tmux, 27), step.percent);
    }, 10s)) << tmux.screen();
  }
  // Ctrl+C is a key like any other here, and not one of the view's.
  tmux.keys({"C-c", "End"});
  ASSERT_TRUE(tmux.wait_for(" 100% ", 10s));
  const std::string coloured = tmux.screen(true);
  EXPECT_TRUE(contains(coloured, "\x1b[33mline 100")) << coloured;  // standard error in yellow
  EXPECT_TRUE(contains(coloured, "\x1b[37mline 98")) << coloured;

  release_build();
  ASSERT_TRUE(tmux.wait_for("Build complete!")) << tmux.screen();
  EXPECT_TRUE(contains(row(tmux, 18), "│Image: sha256:abc"));
  EXPECT_TRUE(contains(row(tmux, 2), "2/2 instructions"));
  EXPECT_TRUE(contains(row(tmux, 5), "✓ Run(RunInstruction {") && contains(row(tmux, 6), "✓ Run("));
  EXPECT_TRUE(contains(row(tmux, 29), "Press 'q' to exit"));
  EXPECT_TRUE(contains(tmux.screen(true), "\x1b[32m┌ Build Progress")) << tmux.screen(true);

  tmux.keys({"q"});
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
  const std::string normal = tmux.screen();
  EXPECT_TRUE(contains(normal, "\nBuilt image: sha256:abc\nBuild time: ")) << normal;
  EXPECT_FALSE(contains(normal, "Build Progress"));
  EXPECT_EQ(tmux.pane("#{alternate_on}#{cursor_flag}"), "01\n");
  EXPECT_EQ(stty_now(tmux), read_file(dir() / "stty-before"));
}

TEST_F(StandInBuild, QuittingWhileTheBuildRunsWaitsForItsResult) {
  const Tmux tmux(dir(), 100, 30);
  start(tmux, env(), "");
  ASSERT_TRUE(tmux.wait_for("▶ Run(")) << tmux.screen();
  tmux.keys({"q"});
  ASSERT_TRUE(tmux.wait_until([](const std::string& s) { return !contains(s, "Build Progress"); }, 10s));
  EXPECT_FALSE(contains(tmux.screen(), "exit=0"));  // still building, showing nothing
  release_build();
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
  EXPECT_TRUE(contains(tmux.screen(), "Built image: sha256:abc"));
}

TEST_F(StandInBuild, ShortWideAndResizedTerminals) {
  release_build();  // every RUN ends at once
  {
    const Tmux tmux(dir(), 100, 20);
    start(tmux, env(), "");
    ASSERT_TRUE(tmux.wait_for("Press 'q' to exit")) << tmux.screen();
    const std::vector<std::string> rows = tmux.rows();
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_TRUE(contains(rows[0], "┌ Build Progress ─") && contains(rows[0], "┐"));
    EXPECT_TRUE(contains(rows[4], "┌ Stage: app ─"));     // 6 rows of instructions
    EXPECT_TRUE(contains(rows[10], "┌ Output ─"));        // 9 of output
    EXPECT_TRUE(contains(rows[11], "│Build complete!"));
    EXPECT_TRUE(contains(rows[18], "└"));
    tmux.keys({"q"});
    ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
  }
  {
    const Tmux tmux(dir(), 200, 30);
    start(tmux, env(), "");
    ASSERT_TRUE(tmux.wait_for("Press 'q' to exit")) << tmux.screen();
    const std::vector<std::string> rows = tmux.rows();
    // The whole width: a bar of 198 - 18 cells beside "2/2 instructions".
    EXPECT_EQ(rows[0].substr(rows[0].size() - 3), "┐");
    std::size_t blocks = 0;
    for (std::size_t at = 0; (at = rows[2].find("█", at)) != std::string::npos; at += 3) ++blocks;
    EXPECT_EQ(blocks, 180u) << rows[2];
    EXPECT_TRUE(contains(rows[2], "█ 2/2 instructions │"));
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
  }
}

TEST_F(StandInBuild, AResizeWhileRunningRedrawsAtTheNewSize) {
  const Tmux tmux(dir(), 100, 30);
  start(tmux, env(), "");
  // Following shows 100 % before the last line: wait for that line (line 89 on top of 12 rows).
  ASSERT_TRUE(tmux.wait_until([&](const std::string&) {
    return contains(row(tmux, 27), " 100% ") && row(tmux, 16).rfind("│line 89 ", 0) == 0;
  }, 10s)) << tmux.screen();
  tmux.run({"resize-window", "-t", "t", "-x", "60", "-y", "22"});
  ASSERT_TRUE(tmux.wait_until([&](const std::string&) {
    const std::vector<std::string> rows = tmux.rows();
    return rows.size() == 22 && contains(rows[21], "q: quit") && contains(rows[0], "┐") && contains(rows[20], "┘");
  }, 10s)) << tmux.screen();
  const std::vector<std::string> rows = tmux.rows();
  // 22 rows: 7 of instructions and 10 of output; nothing of the wider frame is left.
  EXPECT_TRUE(contains(rows[11], "┌ Output ─")) << tmux.screen();
  EXPECT_EQ(rows[12], "│line 91" + std::string(51, ' ') + "│");
  EXPECT_EQ(columns(rows[0]), 60u);
  EXPECT_EQ(columns(rows[20]), 60u);
  release_build();
  tmux.keys({"q"});
  ASSERT_TRUE(tmux.wait_for("exit=0"))
      << tmux.screen() << orvane::testing::run_command({"ps", "-e", "-o", "pid,ppid,stat,wchan:24,args"}).stdout_text;
}

TEST_F(StandInBuild, KilledMidRunTheTerminalIsBack) {
  const Tmux tmux(dir(), 100, 30);
  start(tmux, env(), "");
  ASSERT_TRUE(tmux.wait_for(" 100% ")) << tmux.screen();
  EXPECT_EQ(tmux.pane("#{alternate_on}#{cursor_flag}"), "10\n");
  const pid_t pid = std::stoi(read_file(dir() / "pid"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The signal ends the view and interrupts the build, which removes what it made.
  ASSERT_TRUE(tmux.wait_for("exit=1")) << tmux.screen();
  EXPECT_EQ(tmux.pane("#{alternate_on}#{cursor_flag}"), "01\n");
  const std::string after = stty_now(tmux);
  EXPECT_EQ(after, read_file(dir() / "stty-before"));
  std::vector<std::string> flags;
  std::istringstream words(after);
  for (std::string word; words >> word;) flags.push_back(word);
  for (const char* flag : {"icanon", "echo", "isig", "ixon", "opost", "icrnl"}) {
    EXPECT_NE(std::find(flags.begin(), flags.end(), flag), flags.end()) << flag << "\n" << after;
  }
}

class RealBuildInTerminal : public BuildInTerminal {
 protected:
  void SetUp() override {
    builder::fixtures::write_busybox_context(context());
    std::ofstream(context() / "Dockerfile")
        << "FROM scratch AS tools\nCOPY busybox /bin/busybox\n"
        << "RUN [\"/bin/busybox\", \"mkdir\", \"-p\", \"/usr/bin\", \"/sbin\", \"/usr/sbin\"]\n"
        << "RUN [\"/bin/busybox\", \"--install\", \"-s\"]\n"
        // Long enough for the screen to be read while it runs, also on a loaded machine. buildah
        // copies the two streams apart, so the stderr line waits a moment to come last.
        << "RUN for i in $(seq 1 40); do echo \"out $i\"; done; sleep 1; echo to-stderr >&2; sleep 5\n"
        << "FROM scratch\nCOPY --from=tools /bin /bin\nCMD [\"/bin/sh\"]\n";
  }
  builder::fixtures::BuildahStorage storage_;
};

TEST_F(RealBuildInTerminal, ProgressWhileItRunsAndTheResultAfterQuit) {
  const Tmux tmux(dir(), 100, 30);
  // The default log level: log lines wait until the view is gone instead of tearing its frame.
  start(tmux, {}, "-t tui:1");
  // Both last lines show together while the step sleeps.
  ASSERT_TRUE(tmux.wait_for("to-stderr")) << tmux.screen();
  ASSERT_TRUE(tmux.wait_for("│out 40")) << tmux.screen();
  const std::string running = tmux.screen();
  EXPECT_TRUE(contains(running, "Stage 1/1: tools (scratch)")) << running;
  EXPECT_TRUE(contains(running, "✓ Copy(") && contains(running, "▶ Run(")) << running;
  EXPECT_TRUE(contains(running, "│out 40")) << running;

  ASSERT_TRUE(tmux.wait_for("Build complete!")) << tmux.screen();
  const std::string done = tmux.screen();
  EXPECT_TRUE(contains(done, "Stage 2/2: (scratch)")) << done;
  EXPECT_TRUE(contains(done, "6/6 instructions")) << done;
  EXPECT_FALSE(contains(done, "INFO")) << done;
  const std::string label = "│Image: ";
  const std::size_t at = done.find(label);
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + label.size();
  const std::string image_id = done.substr(from, done.find(' ', from) - from);

  tmux.keys({"q"});
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
  const std::string normal = tmux.screen();
  EXPECT_TRUE(contains(normal, "Committed final image")) << normal;  // the held log lines, afterwards
  EXPECT_TRUE(contains(normal, "\nBuilt image: " + image_id + "\n  Tagged: tui:1\nBuild time: ")) << normal;
  EXPECT_EQ(storage_.lines({"images", "--format", "{{.Name}}:{{.Tag}}"}), std::vector<std::string>{"localhost/tui:1"});
}

}  // namespace
}  // namespace orvane::cli
