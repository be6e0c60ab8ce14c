// Plain progress lines: which events show, on which stream, in which colour, and that nothing a
// build prints can drive the terminal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "orvane/builder/plain_output.h"

namespace orvane::builder {
namespace {

// Holds everything one printer wrote to each of its two streams, so a test can check both the text
// and which stream carried it.
struct Shown {
  std::string out;
  std::string err;
};

// Feeds the events in order to one printer over two fresh string streams; handle_event is called
// on a const printer, so each call stands on its own as far as this helper can tell.
Shown show(const std::vector<BuildEvent>& events, bool verbose, bool color) {
  std::ostringstream out;
  std::ostringstream err;
  const PlainOutput printer(verbose, color, out, err);
  for (const BuildEvent& e : events) printer.handle_event(e);
  return {out.str(), err.str()};
}

// A two-stage build with each event kind: stage indices start at 0 but print from 1, a stage
// without a name prints as unnamed, and only the second InstructionComplete carries true, which
// verbose mode shows as [cached].
const std::vector<BuildEvent> kBuild = {
    StageStarted{0, std::nullopt, "alpine:3.19"},
    InstructionStarted{0, 0, "Workdir(\"/app\")"},
    Output{"to stdout", false},
    Output{"to stderr", true},
    InstructionComplete{0, 0, false},
    InstructionComplete{0, 1, true},
    StageComplete{0},
    StageStarted{1, "final", "scratch"},
    BuildComplete{"sha256:1"},
};

TEST(PlainOutput, QuietShowsStartsAndTheEnd) {
  // Quiet mode keeps only stage starts, instruction starts and the final line after an empty one;
  // build output on either stream and stage ends are dropped, so standard error stays empty.
  const Shown s = show(kBuild, false, false);
  EXPECT_EQ(s.out,
            "==> Stage 1: unnamed (alpine:3.19)\n  -> Workdir(\"/app\")\n==> Stage 2: final (scratch)\n\n"
            "Build complete: sha256:1\n");
  EXPECT_EQ(s.err, "");
}

TEST(PlainOutput, VerboseAddsOutputStageEndsAndCachedMarks) {
  // Verbose lines from the build are indented five spaces; the build's stderr line goes to the
  // error stream in a code of its own, and StageComplete adds a line numbered like its stage.
  const Shown s = show(kBuild, true, true);
  EXPECT_EQ(s.out,
            "\x1b[36m==> Stage 1: unnamed (alpine:3.19)\x1b[0m\n\x1b[33m  -> Workdir(\"/app\")\x1b[0m\n"
            "     to stdout\n     \x1b[36m[cached]\x1b[0m\n\x1b[32m  Stage 1 complete\x1b[0m\n"
            "\x1b[36m==> Stage 2: final (scratch)\x1b[0m\n\n\x1b[32mBuild complete: sha256:1\x1b[0m\n");
  EXPECT_EQ(s.err, "     \x1b[2mto stderr\x1b[0m\n");
}

TEST(PlainOutput, FailureGoesToStandardError) {
  // The failure text loses its trailing newline but keeps the inner one, while the empty separator
  // line still goes to standard output.
  const Shown s = show({BuildFailed{"E: one\nE: two\n"}}, false, true);
  EXPECT_EQ(s.out, "\n");
  EXPECT_EQ(s.err, "\x1b[31mBuild failed: E: one\nE: two\x1b[0m\n");
}

TEST(PlainOutput, ControlCharactersFromTheBuildAreShownEscaped) {
  const Shown s = show(
      {Output{"\x1b]0;owned\x07\tok\rback", false}, Output{"bad \xff byte", false}, StageStarted{0, "n\x1b[2J", "img"}},
      true, false);
  EXPECT_EQ(s.out, "     \\u{1b}]0;owned\\u{7}\tok\\rback\n     bad \xef\xbf\xbd byte\n==> Stage 1: n\\u{1b}[2J (img)\n");
}

TEST(PlainOutput, AClosedStreamIsWrittenNoMore) {
  std::ostringstream out;
  std::ostringstream err;
  // With badbit set, standard output reads as closed: nothing more is written there, yet standard
  // error still receives the build's stderr line.
  out.setstate(std::ios::badbit);
  const PlainOutput printer(true, false, out, err);
  printer.handle_event(StageStarted{0, std::nullopt, "x"});
  printer.handle_event(Output{"e", true});
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "     e\n");
}

TEST(PlainOutputColors, FirstSettingThatAppliesDecides) {
  // Cases run in order of precedence: NO_COLOR set even to empty turns colour off over everything;
  // FORCE_COLOR with any value, even 0, turns it on; CI set even to empty turns it on; otherwise
  // TERM decides, with dumb, a value holding an invalid byte, or nothing set all meaning off.
  const struct {
    std::vector<std::pair<const char*, const char*>> env;
    bool color;
  } cases[] = {
      {{{"NO_COLOR", ""}, {"FORCE_COLOR", "1"}, {"CI", "1"}, {"TERM", "xterm"}}, false},
      {{{"FORCE_COLOR", "0"}}, true},
      {{{"CI", ""}}, true},
      {{{"TERM", "dumb"}}, false},
      {{{"TERM", "xterm-256color"}}, true},
      {{{"TERM", "xterm\xff"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    // All four variables are cleared before each case so nothing leaks in from the previous case
    // or the test's own environment.
    for (const char* name : {"NO_COLOR", "FORCE_COLOR", "CI", "TERM"}) ::unsetenv(name);
    for (const auto& [name, value] : c.env) ::setenv(name, value, 1);
    EXPECT_EQ(plain_output_colors(), c.color) << (c.env.empty() ? "nothing set" : c.env.front().first);
  }
}

}  // namespace
}  // namespace orvane::builder
