// The build view's frames, checked cell by cell on the buffer: what each event and key does to
// the state, and how the regions, the bar, the instruction list and the output pane are drawn.

#include "build_view.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace orvane::builder {
namespace {

// Renders the whole view for the state into a fresh buffer, 100 by 30 unless given, the size the
// row numbers below assume.
Buffer frame(const BuildViewState& state, int width = 100, int height = 30) {
  Buffer buffer(Rect{0, 0, width, height});
  render_build_view(state, buffer);
  return buffer;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The column where `part` starts on row y, counted in cells.
int column_of(const Buffer& buffer, int y, std::string_view part) {
  // Joins the symbols from x to the row's end and checks for part as a prefix, so each cell of a
  // wide character counts as its own column; -1 means part is not on the row.
  for (int x = 0; x < buffer.area().width; ++x) {
    std::string rest;
    for (int k = x; k < buffer.area().width; ++k) rest += buffer.at(k, y).symbol;
    if (rest.rfind(part, 0) == 0) return x;
  }
  return -1;
}

BuildViewState with_lines(std::size_t count) {
  BuildViewState state;
  for (std::size_t i = 1; i <= count; ++i) apply_event(state, Output{fmt::format("line {}", i), i % 7 == 0});
  return state;
}

TEST(BuildView, FirstFrameBeforeAnyEvent) {
  const Buffer b = frame(BuildViewState{});
  EXPECT_EQ(b.row_text(0).rfind("┌ Build Progress ──", 0), 0u);
  EXPECT_EQ(b.at(0, 0).style.fg, Color::Blue);
  EXPECT_TRUE(contains(b.row_text(1), "│Initializing..."));
  EXPECT_EQ(b.at(1, 1).style.fg, Color::Cyan);
  // An empty bar: the total is 1 when no instruction has started.
  EXPECT_TRUE(contains(b.row_text(2), "│░░░░") && contains(b.row_text(2), "░ 0/1 instructions │")) << b.row_text(2);
  EXPECT_FALSE(contains(b.row_text(2), "█"));
  EXPECT_TRUE(contains(b.row_text(4), "┌ Instructions ─"));
  EXPECT_EQ(b.at(0, 4).style.fg, Color::DarkGray);
  EXPECT_TRUE(contains(b.row_text(5), "│Waiting for build to start..."));
  // 30 rows: 4 + 11 instructions + 14 output + 1 help.
  EXPECT_TRUE(contains(b.row_text(15), "┌ Output ─"));
  EXPECT_TRUE(contains(b.row_text(16), "│Waiting for output..."));
  EXPECT_EQ(b.at(1, 16).style, (Style{Color::DarkGray, Color::Reset, kItalic}));
  EXPECT_TRUE(contains(b.row_text(28), "└"));
  const std::string help = "q: quit | arrows/jk: scroll | PgUp/PgDn: page";
  // The help line is centred: (100 minus its byte length) / 2, which equals its width in columns
  // because the text is ASCII.
  EXPECT_EQ(column_of(b, 29, help), (100 - static_cast<int>(help.size())) / 2);
}

// A StageStarted for index 2 with none before it creates placeholders for stages 0 and 1, giving 3
// stages; an unnamed stage shows its base in parentheses and its block title falls back to the
// 1-based number.
TEST(BuildView, StageStartedFarAheadFillsPlaceholders) {
  BuildViewState state;
  apply_event(state, StageStarted{2, std::nullopt, "alpine:3.19"});
  ASSERT_EQ(state.stages.size(), 3u);
  EXPECT_EQ(stage_header_text(state), "Stage 3/3: (alpine:3.19)");
  const Buffer b = frame(state);
  EXPECT_TRUE(contains(b.row_text(2), " 0/1 instructions"));
  EXPECT_TRUE(contains(b.row_text(4), "┌ Stage 3 ─"));
  // The later event for index 0 fills its placeholder in place, and the header follows the most
  // recent StageStarted.
  apply_event(state, StageStarted{0, "tools", "scratch"});
  EXPECT_EQ(stage_header_text(state), "Stage 1/3: tools (scratch)");
  EXPECT_TRUE(contains(frame(state).row_text(4), "┌ Stage: tools ─"));
}

// Only started instructions enter the total, with 1 as its floor, so one running step reads 0/1
// and completing it fills the whole bar.
TEST(BuildView, TheTotalCountsOnlyStartedInstructions) {
  BuildViewState state;
  apply_event(state, StageStarted{0, std::nullopt, "scratch"});
  apply_event(state, InstructionStarted{0, 0, "Copy(...)"});
  EXPECT_TRUE(contains(frame(state).row_text(2), " 0/1 instructions"));
  // Cell 3 of the first list row holds the text's first letter, after the border, the status mark
  // and a space.
  EXPECT_EQ(frame(state).at(3, 5).symbol, "C");
  apply_event(state, InstructionComplete{0, 0, false});
  const Buffer full = frame(state);
  EXPECT_TRUE(contains(full.row_text(2), " 1/1 instructions"));
  EXPECT_FALSE(contains(full.row_text(2), "░"));
  EXPECT_EQ(full.at(1, 5).symbol, "✓");
  apply_event(state, InstructionStarted{0, 1, "Run(...)"});
  const Buffer half = frame(state);
  EXPECT_TRUE(contains(half.row_text(2), " 1/2 instructions"));
  EXPECT_EQ(half.at(1, 6).symbol, "▶");
  EXPECT_EQ(half.at(1, 6).style, (Style{Color::Yellow, Color::Reset, kBold}));
  // Events for stages that do not exist change nothing; gaps become pending placeholders.
  apply_event(state, InstructionStarted{5, 0, "x"});
  // Completing an index past the list's end does not grow it: after the next start the list is 4
  // long, not 10.
  apply_event(state, InstructionComplete{0, 9, false});
  apply_event(state, InstructionStarted{0, 3, "Env(...)"});
  ASSERT_EQ(state.stages.size(), 1u);
  ASSERT_EQ(state.stages[0].instructions.size(), 4u);
  EXPECT_EQ(state.stages[0].instructions[2].status, InstructionStatus::Pending);
  EXPECT_EQ(frame(state).at(1, 7).symbol, "○");
}

TEST(BuildView, ScrollingAHundredLines) {
  // Following the output keeps the scroll at the line count less ten, 90 for 100 lines, and End
  // returns there after Home.
  BuildViewState state = with_lines(100);
  EXPECT_EQ(state.output_scroll, 90u);  // followed the output
  handle_key(state, Key{KeyCode::Home});
  handle_key(state, Key{KeyCode::End});
  EXPECT_EQ(state.output_scroll, 90u);

  Buffer tall(Rect{0, 0, 40, 20});
  render_output_pane(tall, tall.area(), state.output_lines, state.output_scroll);
  EXPECT_EQ(tall.row_text(0).substr(0, 7), "line 81");
  EXPECT_EQ(tall.row_text(19).substr(0, 8), "line 100");
  // The percentage sits on the bottom row with one cell of margin at the right: 40 - 1 - 6 = 33
  // for " 100% ".
  EXPECT_EQ(column_of(tall, 19, " 100% "), 40 - 1 - 6);
  EXPECT_EQ(tall.at(34, 19).style, (Style{Color::Black, Color::DarkGray}));
  for (int i = 0; i < 10; ++i) {
    handle_key(state, Key{KeyCode::Up});
    Buffer again(Rect{0, 0, 40, 20});
    render_output_pane(again, again.area(), state.output_lines, state.output_scroll);
    EXPECT_EQ(again.cells(), tall.cells()) << "after " << i + 1 << " presses";
  }
  EXPECT_EQ(state.output_scroll, 80u);

  // Following keeps ten lines back: in 5 rows the newest five are below what is shown.
  const BuildViewState followed = with_lines(100);
  Buffer small(Rect{0, 0, 40, 5});
  render_output_pane(small, small.area(), followed.output_lines, followed.output_scroll);
  EXPECT_EQ(small.row_text(0).substr(0, 7), "line 91");
  EXPECT_EQ(small.row_text(4).substr(0, 7), "line 95");
  // The percentage is the last shown line over the total, 95 of 100 here.
  EXPECT_TRUE(contains(small.row_text(4), " 95% "));
  EXPECT_EQ(small.at(0, 0).style.fg, Color::Yellow);  // line 91 came on standard error
  EXPECT_EQ(small.at(0, 1).style.fg, Color::White);
}

TEST(BuildView, ThePercentageIsTruncated) {
  const BuildViewState state = with_lines(100);
  Buffer pane(Rect{0, 0, 30, 29});
  render_output_pane(pane, pane.area(), state.output_lines, 0);
  EXPECT_TRUE(contains(pane.row_text(28), " 28% ")) << pane.row_text(28);  // 29 / 100 * 100 < 29
}

// With 25 lines the highest scroll is 15: Up and Down move one, PageUp and PageDown move ten, Home
// and End jump to 0 and 15, all clamped to that range, and a scroll already above 15 stays where
// it is on Down; other keys, an upper-case Q included, change nothing and keep the view running.
TEST(BuildView, KeysMoveTheScrollWithinTheLinesLessTen) {
  const struct {
    Key key;
    std::size_t from;
    std::size_t to;
  } cases[] = {
      {{KeyCode::Up}, 5, 4},           {{KeyCode::Char, 'k'}, 0, 0},       {{KeyCode::Down}, 5, 6},
      {{KeyCode::Char, 'j'}, 15, 15},  {{KeyCode::Down}, 20, 20},          {{KeyCode::Home}, 7, 0},
      {{KeyCode::End}, 0, 15},         {{KeyCode::PageUp}, 12, 2},         {{KeyCode::PageUp}, 4, 0},
      {{KeyCode::PageDown}, 2, 12},    {{KeyCode::PageDown}, 12, 15},      {{KeyCode::Char, 'c'}, 3, 3},
      {{KeyCode::Char, 'Q'}, 3, 3},    {{KeyCode::Left}, 3, 3},
  };
  for (const auto& c : cases) {
    BuildViewState state = with_lines(25);
    state.output_scroll = c.from;
    handle_key(state, c.key);
    EXPECT_EQ(state.output_scroll, c.to) << static_cast<int>(c.key.code) << " " << static_cast<char>(c.key.ch);
    EXPECT_TRUE(state.running);
  }
  // Only a lower-case q and Esc stop the view.
  for (const Key quit : {Key{KeyCode::Char, 'q'}, Key{KeyCode::Esc}}) {
    BuildViewState state;
    handle_key(state, quit);
    EXPECT_FALSE(state.running);
  }
}

// A BuildFailed marks the running instruction failed and turns the outer border and the status
// line red.
TEST(BuildView, AFailedBuild) {
  BuildViewState state;
  apply_event(state, StageStarted{0, "app", "scratch"});
  apply_event(state, InstructionStarted{0, 0, "Run(...)"});
  apply_event(state, Output{"working", false});
  apply_event(state, BuildFailed{"boom: the step\nexited with 7"});
  EXPECT_EQ(state.stages[0].instructions[0].status, InstructionStatus::Failed);
  const Buffer b = frame(state, 40, 30);
  EXPECT_EQ(b.at(0, 0).style.fg, Color::Red);
  EXPECT_EQ(b.at(1, 1).style.fg, Color::Red);
  EXPECT_EQ(b.at(1, 5).symbol, "✗");
  EXPECT_EQ(b.at(1, 5).style.fg, Color::Red);
  // Wrapped at the inner width of 38, the text's own line end kept.
  EXPECT_EQ(b.row_text(16), "│Build failed: boom: the step          │");
  EXPECT_EQ(b.row_text(17), "│exited with 7                         │");
  // Once the build has failed, the help row becomes an exit prompt.
  EXPECT_TRUE(contains(b.row_text(29), "Press 'q' to exit"));

  // Only a running instruction turns failed; a later failure replaces the text.
  BuildViewState done;
  apply_event(done, StageStarted{0, std::nullopt, "scratch"});
  apply_event(done, InstructionStarted{0, 0, "Run(...)"});
  apply_event(done, InstructionComplete{0, 0, false});
  apply_event(done, BuildFailed{"first"});
  apply_event(done, BuildFailed{"second"});
  EXPECT_EQ(done.stages[0].instructions[0].status, InstructionStatus::Complete);
  EXPECT_EQ(done.error, "second");
}

TEST(BuildView, TheEndOfTheChannel) {
  // A disconnect before any BuildComplete counts as a failure with its own message, while the
  // output block keeps its dark gray border.
  BuildViewState early;
  apply_disconnect(early);
  EXPECT_TRUE(early.complete);
  EXPECT_EQ(early.error, "Build ended unexpectedly");
  const Buffer b = frame(early);
  EXPECT_TRUE(contains(b.row_text(16), "│Build failed: Build ended unexpectedly"));
  EXPECT_EQ(b.at(0, 15).style.fg, Color::DarkGray);
  EXPECT_EQ(b.at(0, 0).style.fg, Color::Red);

  // After BuildComplete, a disconnect leaves the error empty and the view reports success with the
  // image id in green.
  BuildViewState built;
  apply_event(built, BuildComplete{"sha256:abc"});
  apply_disconnect(built);
  EXPECT_EQ(built.error, std::nullopt);
  const Buffer ok = frame(built);
  EXPECT_EQ(ok.at(0, 0).style.fg, Color::Green);
  EXPECT_TRUE(contains(ok.row_text(16), "│Build complete!"));
  EXPECT_TRUE(contains(ok.row_text(18), "│Image: sha256:abc"));
  EXPECT_EQ(ok.at(1, 18).style.fg, Color::Green);
}

TEST(BuildView, LongTextIsCutAtACharacterBoundary) {
  // Width 10: at most 5 bytes before "..."; "é" would straddle the fifth byte.
  std::vector<InstructionView> instructions{{"abcdéfghij", InstructionStatus::Running}};
  Buffer list(Rect{0, 0, 10, 3});
  render_instruction_list(list, list.area(), instructions, 0);
  EXPECT_EQ(list.row_text(0), "▶ abcd... ");
  // The cached mark goes after the text's bytes, or over the text where the row is short.
  instructions[0] = {"abcdéfghij", InstructionStatus::Complete, true};
  Buffer wide(Rect{0, 0, 30, 1});
  render_instruction_list(wide, wide.area(), instructions, 0);
  EXPECT_EQ(wide.row_text(0), "✓ abcdéfghij  [cached]        ");
  EXPECT_EQ(wide.at(14, 0).style, (Style{Color::Cyan, Color::Reset, kDim}));
  Buffer short_row(Rect{0, 0, 10, 1});
  render_instruction_list(short_row, short_row.area(), instructions, 0);
  // At width 10 the mark does not fit after the text, so it is drawn from column 2 over the text;
  // at width 8 even that does not fit, and the text is cut with "..." as usual, leaving 3 bytes.
  EXPECT_EQ(short_row.row_text(0), "✓ [cached]");
  Buffer too_short(Rect{0, 0, 8, 1});
  render_instruction_list(too_short, too_short.area(), instructions, 0);
  EXPECT_EQ(too_short.row_text(0), "✓ abc...");

  // Width 8: 5 bytes before "..."; a CJK character is three bytes and two columns.
  const std::vector<OutputLine> lines{{"中文字符", false}, {"😀😀😀😀", true}};
  Buffer pane(Rect{0, 0, 8, 2});
  // The same byte limit cuts the output lines: one three-byte CJK character or one four-byte emoji
  // fits in 5 bytes, a second does not; the emoji line came on standard error, hence yellow.
  render_output_pane(pane, pane.area(), lines, 0);
  EXPECT_EQ(pane.row_text(0), "中...   ");
  EXPECT_EQ(pane.row_text(1), "😀...   ");
  EXPECT_EQ(pane.at(0, 1).style.fg, Color::Yellow);
}

// Wide characters, a combining accent, an escape and a tab in the stage name and in the output
// must not push the right border: every row's last cell stays a border piece.
TEST(BuildView, WideTextKeepsTheFrame) {
  BuildViewState state;
  apply_event(state, StageStarted{0, "目标", "scratch"});
  for (int i = 0; i < 12; ++i) apply_event(state, Output{"输出 😀 é\u0301 \x1b[2J tab\there", i % 2 == 1});
  const Buffer b = frame(state, 37, 30);
  for (int y = 0; y < 29; ++y) {
    const std::string& edge = b.at(36, y).symbol;
    EXPECT_TRUE(edge == "│" || edge == "┐" || edge == "┘") << "row " << y << ": " << b.row_text(y);
  }
  // The escape is shown, not sent; the accent joins its letter; the tab is a blank.
  EXPECT_EQ(b.row_text(16), "│输出 😀 é\u0301 \\u{1b}[2J tab here       │");
  EXPECT_TRUE(contains(b.row_text(4), "┌ Stage: 目标 ─"));
}

// With 6 rows for 20 instructions the window starts at the focus less three, clamped to 0 and to
// 14, the last start that still fills the rows; the top row ends with a dark gray "(last
// shown/total)" count.
TEST(BuildView, TheInstructionWindowFollowsTheFocus) {
  std::vector<InstructionView> instructions;
  for (int i = 0; i < 20; ++i) instructions.push_back({fmt::format("step {}", i), InstructionStatus::Pending});
  const struct {
    std::size_t focus;
    std::string first_row;
    std::string count;
  } cases[] = {{0, "○ step 0", "(6/20)"},   {3, "○ step 0", "(6/20)"},    {10, "○ step 7", "(13/20)"},
               {16, "○ step 13", "(19/20)"}, {17, "○ step 14", "(20/20)"}, {19, "○ step 14", "(20/20)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focus);
    Buffer b(Rect{0, 0, 30, 6});
    render_instruction_list(b, b.area(), instructions, c.focus);
    EXPECT_EQ(b.row_text(0).rfind(c.first_row + " ", 0), 0u) << b.row_text(0);
    EXPECT_EQ(column_of(b, 0, c.count), 30 - static_cast<int>(c.count.size()));
    EXPECT_EQ(b.at(29, 0).style.fg, Color::DarkGray);
  }
  // All of them fit: no count.
  Buffer roomy(Rect{0, 0, 30, 25});
  render_instruction_list(roomy, roomy.area(), instructions, 19);
  EXPECT_EQ(roomy.row_text(0), "○ step 0                      ");
  EXPECT_EQ(roomy.row_text(19).rfind("○ step 19", 0), 0u);
}

// The bar takes the width less the label and two spaces and is filled by done over total, rounded
// up and capped at full; below 5 cells only the label is shown, and where the label does not fit
// at all the row stays blank; a total of 0 gives an empty bar.
TEST(BuildView, TheProgressBar) {
  const struct {
    int width;
    std::string label;
    std::size_t done;
    std::size_t total;
    std::string row;
  } cases[] = {
      {16, "1/2 steps", 1, 2, "███░░ 1/2 steps "},  // half of 5 cells rounds up
      {15, "1/2 steps", 1, 2, "1/2 steps      "},   // under 5 cells of bar: the label alone
      {21, "3/1 steps", 3, 1, "██████████ 3/1 steps "},
      {12, "0/0", 0, 0, "░░░░░░░ 0/0 "},
      {2, "1/1", 1, 1, "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Buffer b(Rect{0, 0, c.width, 1});
    render_progress_bar(b, b.area(), c.label, c.done, c.total);
    EXPECT_EQ(b.row_text(0), c.row);
  }
  Buffer bar(Rect{0, 0, 16, 1});
  render_progress_bar(bar, bar.area(), "1/2 steps", 1, 2);
  // The bar and the label are drawn in different colours; with no bar, the label takes the bar's
  // cyan.
  EXPECT_EQ(bar.at(0, 0).style.fg, Color::Cyan);
  EXPECT_EQ(bar.at(6, 0).style.fg, Color::White);
  Buffer label_only(Rect{0, 0, 15, 1});
  render_progress_bar(label_only, label_only.area(), "1/2 steps", 1, 2);
  EXPECT_EQ(label_only.at(0, 0).style.fg, Color::Cyan);
}

}  // namespace
}  // namespace orvane::builder
