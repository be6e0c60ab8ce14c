/*
 * Holds the build view's logic apart from the terminal. apply_event and apply_disconnect fold
 * build events into BuildViewState, and handle_key moves the output scroll or stops the loop.
 * render_build_view draws the state into a Buffer laid out by view_regions. Text from the build
 * goes through safe or terminal_safe when it is stored, so rendering draws it as given. The render
 * helpers return early when their area has no room.
 */
#include "build_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "terminal_text.h"

namespace orvane::builder {
namespace {

constexpr std::size_t kScrollPage = 10;

struct Regions {
  Rect progress;
  Rect instructions;
  Rect output;
  Rect footer;
};

// 4 rows of progress and 1 of help; the instructions and the output take at least 6 and 8 and
// share what is left, the output the odd row. A shorter terminal keeps progress and help and
// shares the rest in the same 6 to 8 proportion.
Regions view_regions(Rect area) {
  int rows = area.height;
  const int progress = std::min(4, rows);
  rows -= progress;
  const int footer = std::min(1, rows);
  rows -= footer;
  // Example: 30 rows leave 25 after progress and footer, giving 6 + (25 - 14) / 2 = 11 rows of
  // instructions and 14 of output. With 10 rows left, 10 * 6 / 14 = 4 and 6.
  const int instructions = rows >= 14 ? 6 + (rows - 14) / 2 : rows * 6 / 14;
  const int output = rows - instructions;
  int y = area.y;
  const auto take = [&](int height) {
    const Rect r{area.x, y, area.width, height};
    y += height;
    return r;
  };
  Regions regions;
  regions.progress = take(progress);
  regions.instructions = take(instructions);
  regions.output = take(output);
  regions.footer = take(footer);
  return regions;
}

// The text shortened to `limit` bytes with "..." when it is longer than `longer_than` bytes.
std::string shortened(const std::string& text, int longer_than, int limit) {
  if (static_cast<int>(text.size()) <= longer_than) return text;
  // A negative limit, from a width under 5, leaves only "...". Example: in the instruction list,
  // width 20 gives longer_than 18 and limit 15, so a 25-byte text shows 15 bytes plus "...".
  return std::string(limit < 0 ? std::string_view() : cut_at_boundary(text, static_cast<std::size_t>(limit))) + "...";
}

struct StatusLook {
  std::string_view icon;
  Color icon_color;
  Color text_color;
  std::uint8_t modifiers;
};

StatusLook look_of(InstructionStatus status) {
  switch (status) {
    case InstructionStatus::Pending: return {"○", Color::DarkGray, Color::DarkGray, 0};
    case InstructionStatus::Running: return {"▶", Color::Yellow, Color::Yellow, kBold};
    case InstructionStatus::Complete: return {"✓", Color::Green, Color::White, 0};
    case InstructionStatus::Failed: return {"✗", Color::Red, Color::Red, 0};
  }
  // Reached only for a value outside the four statuses, which then draws nothing.
  return {};
}

Color outcome_color(const BuildViewState& state, Color otherwise) {
  // Error is tested first, because BuildFailed also sets complete.
  return state.error ? Color::Red : state.complete ? Color::Green : otherwise;
}

// Most lines are plain printable ASCII: those are kept as they came, without a copy.
std::string safe(std::string&& text) {
  // Control bytes, and bytes of 0x7F and above (negative as signed char), send the line through
  // terminal_safe.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  return plain ? std::move(text) : terminal_safe(text, false);
}

}  // namespace

void apply_event(BuildViewState& state, BuildEvent event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StageStarted>) {
          // Stages may arrive with gaps; resize fills them with empty views until their own
          // StageStarted arrives.
          if (state.stages.size() <= e.index) state.stages.resize(e.index + 1);
          std::optional<std::string> name;
          if (e.name) name = safe(std::move(*e.name));
          state.stages[e.index] = StageView{safe(std::move(e.base_image)), {}, std::move(name)};
          state.current_stage = e.index;
          state.current_instruction = 0;
        } else if constexpr (std::is_same_v<E, InstructionStarted>) {
          // An instruction for a stage that never started is dropped.
          if (e.stage >= state.stages.size()) return;
          std::vector<InstructionView>& instructions = state.stages[e.stage].instructions;
          if (instructions.size() <= e.index) instructions.resize(e.index + 1);
          instructions[e.index] = InstructionView{safe(std::move(e.instruction)), InstructionStatus::Running};
          state.current_instruction = e.index;
        } else if constexpr (std::is_same_v<E, Output>) {
          const std::size_t n = state.output_lines.size();
          state.output_lines.push_back(OutputLine{safe(std::move(e.line)), e.is_stderr});
          // A view scrolled to the end keeps following.
          if (state.output_scroll >= (n > kScrollPage ? n - kScrollPage : 0)) {
            // Example: 10 lines before the push with scroll 0 counts as the end, since 10 ≤
            // kScrollPage; the 11th line moves scroll to 1.
            state.output_scroll = n + 1 > kScrollPage ? n + 1 - kScrollPage : 0;
          }
        } else if constexpr (std::is_same_v<E, InstructionComplete>) {
          // Completion of an instruction that never started is dropped.
          if (e.stage >= state.stages.size() || e.index >= state.stages[e.stage].instructions.size()) return;
          InstructionView& instruction = state.stages[e.stage].instructions[e.index];
          instruction.status = InstructionStatus::Complete;
          instruction.cached = e.cached;
        } else if constexpr (std::is_same_v<E, BuildComplete>) {
          state.complete = true;
          state.image_id = safe(std::move(e.image_id));
        } else if constexpr (std::is_same_v<E, BuildFailed>) {
          state.complete = true;
          state.error = terminal_safe(e.error, true);
          // Only a current instruction still Running turns Failed; a completed one keeps its check
          // mark.
          if (state.current_stage < state.stages.size()) {
            std::vector<InstructionView>& instructions = state.stages[state.current_stage].instructions;
            if (state.current_instruction < instructions.size() &&
                instructions[state.current_instruction].status == InstructionStatus::Running) {
              instructions[state.current_instruction].status = InstructionStatus::Failed;
            }
          }
        }
      },
      event);
}

// A build whose senders left without BuildComplete or BuildFailed is shown as failed. An already
// complete state is left alone.
void apply_disconnect(BuildViewState& state) {
  if (state.complete) return;
  state.complete = true;
  if (!state.error && !state.image_id) state.error = "Build ended unexpectedly";
}

void handle_key(BuildViewState& state, Key key) {
  const std::size_t lines = state.output_lines.size();
  // last is the top of the final page of kScrollPage lines. Example: 25 lines give 15.
  const std::size_t last = lines > kScrollPage ? lines - kScrollPage : 0;
  std::size_t& s = state.output_scroll;
  const bool is_char = key.code == KeyCode::Char;
  if (key.code == KeyCode::Up || (is_char && key.ch == 'k')) {
    s = s > 0 ? s - 1 : 0;
  } else if (key.code == KeyCode::Down || (is_char && key.ch == 'j')) {
    if (s < last) ++s;
  } else if (key.code == KeyCode::Home) {
    s = 0;
  } else if (key.code == KeyCode::End) {
    s = last;
  } else if (key.code == KeyCode::PageUp) {
    s = s > kScrollPage ? s - kScrollPage : 0;
  } else if (key.code == KeyCode::PageDown) {
    s = std::min(s + kScrollPage, last);
  } else if (key.code == KeyCode::Esc || (is_char && key.ch == 'q')) {
    state.running = false;
  }
}

std::string stage_header_text(const BuildViewState& state) {
  // A current_stage outside the stages means no stage has started yet.
  if (state.current_stage >= state.stages.size()) return "Initializing...";
  const StageView& stage = state.stages[state.current_stage];
  // Example: stage 0 of 2, named "build" on base "img", reads "Stage 1/2: build (img)".
  return fmt::format("Stage {}/{}: {}({})", state.current_stage + 1, state.stages.size(),
                     stage.name ? *stage.name + " " : std::string(), stage.base_image);
}

void render_progress_bar(Buffer& buffer, Rect area, std::string_view label, std::size_t done, std::size_t total) {
  if (area.height <= 0 || area.width < 3) return;
  // Clamped to 1, and 0 when there is no total.
  const double ratio = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  const int label_room = static_cast<int>(label.size()) + 2;
  // Example: width 40 and a 16-byte label give a 22-cell bar, 11 of them filled at 50%. A bar
  // under 5 cells is not drawn, and the label takes the row alone.
  const int bar = area.width < label_room ? 0 : area.width - label_room;
  if (bar < 5) {
    draw_paragraph(buffer, area, label, Style{Color::Cyan});
    return;
  }
  const int filled = static_cast<int>(std::lround(ratio * bar));
  std::string cells;
  // Each cell is a multi-byte UTF-8 character, so the bar is limited by its cell count, bar, not
  // by the byte length of cells.
  for (int i = 0; i < bar; ++i) cells += i < filled ? "█" : "░";
  buffer.set_string(area.x, area.y, cells, bar, Style{Color::Cyan});
  draw_paragraph(buffer, Rect{area.x + bar + 1, area.y, label_room - 1, 1}, label, Style{Color::White});
}

void render_instruction_list(Buffer& buffer, Rect area, const std::vector<InstructionView>& instructions,
                             std::size_t focus) {
  if (area.height <= 0 || area.width <= 0) return;
  const std::size_t n = instructions.size();
  const auto height = static_cast<std::size_t>(area.height);
  std::size_t first = 0;
  // A list taller than the area keeps focus near the middle. Example: 20 instructions, height 6,
  // focus 10 give half 3 and first 7, so rows 7 to 12 are shown.
  if (n > height) {
    const std::size_t half = height / 2;
    if (focus < half) {
      first = 0;
    } else if (focus + half >= n) {
      first = n - height;
    } else {
      first = focus - half;
    }
  }
  const std::size_t last = std::min(n, first + height);
  const int width = area.width;
  for (std::size_t i = first; i < last; ++i) {
    const int y = area.y + static_cast<int>(i - first);
    const InstructionView& instruction = instructions[i];
    const StatusLook look = look_of(instruction.status);
    buffer.set_string(area.x, y, look.icon, width, Style{look.icon_color, Color::Reset, look.modifiers});
    const std::string text = shortened(instruction.text, width - 2, width - 5);
    buffer.set_string(area.x + 2, y, text, width - 2, Style{look.text_color, Color::Reset, look.modifiers});
    if (instruction.status == InstructionStatus::Complete && instruction.cached) {
      // " [cached]" follows the text but is pulled left to fit, and is skipped when the width is
      // under 9.
      const int column = std::min(2 + static_cast<int>(text.size()), std::max(0, width - 9));
      if (column + 9 <= width) buffer.set_string(area.x + column, y, " [cached]", 9, Style{Color::Cyan, Color::Reset, kDim});
    }
  }
  if (n > height) {
    // Overdraws the right end of the first row with the last shown index out of the total.
    const std::string count = fmt::format("({}/{})", last, n);
    const int start = static_cast<int>(count.size()) > width ? 0 : width - static_cast<int>(count.size());
    buffer.set_string(area.x + start, area.y, count, width - start, Style{Color::DarkGray});
  }
}

void render_output_pane(Buffer& buffer, Rect area, const std::vector<OutputLine>& lines, std::size_t scroll) {
  if (area.height <= 0 || area.width <= 0) return;
  if (lines.empty()) {
    draw_paragraph(buffer, area, "Waiting for output...", Style{Color::DarkGray, Color::Reset, kItalic});
    return;
  }
  const std::size_t n = lines.size();
  const auto height = static_cast<std::size_t>(area.height);
  // A scroll past n - height is clamped, so the final page always shows height full lines.
  const std::size_t first = std::min(scroll, n > height ? n - height : 0);
  const std::size_t last = std::min(n, first + height);
  const int width = area.width;
  for (std::size_t i = first; i < last; ++i) {
    const OutputLine& line = lines[i];
    buffer.set_string(area.x, area.y + static_cast<int>(i - first), shortened(line.text, width, width - 3), width,
                      Style{line.is_stderr ? Color::Yellow : Color::White});
  }
  if (n > height) {
    // Share of lines up to the bottom of the window, truncated toward zero.
    const auto percent = static_cast<std::size_t>(static_cast<double>(last) / static_cast<double>(n) * 100.0);
    const std::string label = fmt::format(" {}% ", percent);
    const int start = std::max(0, width - 1 - static_cast<int>(label.size()));
    buffer.set_string(area.x + start, area.bottom() - 1, label, width - start, Style{Color::Black, Color::DarkGray});
  }
}

void render_build_view(const BuildViewState& state, Buffer& buffer) {
  const Regions regions = view_regions(buffer.area());
  const Style gray{Color::DarkGray};

  // The rectangle draw_block returns is where the block's contents are drawn.
  const Rect progress = draw_block(buffer, regions.progress, " Build Progress ", Style{outcome_color(state, Color::Blue)});
  draw_paragraph(buffer, Rect{progress.x, progress.y, progress.width, std::min(1, progress.height)},
                 stage_header_text(state), Style{outcome_color(state, Color::Cyan)});
  std::size_t done = 0;
  std::size_t total = 0;
  for (const StageView& stage : state.stages) {
    total += stage.instructions.size();
    for (const InstructionView& instruction : stage.instructions) done += instruction.status == InstructionStatus::Complete;
  }
  // With no instructions yet, the label reads 0/1 instead of 0/0.
  if (total == 0) total = 1;
  if (progress.height >= 2) {
    render_progress_bar(buffer, Rect{progress.x, progress.y + 1, progress.width, 1},
                        fmt::format("{}/{} instructions", done, total), done, total);
  }

  if (state.current_stage < state.stages.size()) {
    const StageView& stage = state.stages[state.current_stage];
    const std::string title =
        stage.name ? fmt::format(" Stage: {} ", *stage.name) : fmt::format(" Stage {} ", state.current_stage + 1);
    const Rect inner = draw_block(buffer, regions.instructions, title, gray);
    render_instruction_list(buffer, inner, stage.instructions, state.current_instruction);
  } else {
    const Rect inner = draw_block(buffer, regions.instructions, " Instructions ", gray);
    draw_paragraph(buffer, inner, "Waiting for build to start...", gray);
  }

  const Rect output = draw_block(buffer, regions.output, " Output ", gray);
  // An error replaces the output pane first, then a finished image; lines are shown only when
  // neither is set.
  if (state.error) {
    draw_paragraph(buffer, output, "Build failed: " + *state.error, Style{Color::Red}, Align::Left, Wrap::Words);
  } else if (state.image_id) {
    draw_paragraph(buffer, output, "Build complete!\n\nImage: " + *state.image_id, Style{Color::Green});
  } else {
    render_output_pane(buffer, output, state.output_lines, state.output_scroll);
  }

  draw_paragraph(buffer, regions.footer,
                 state.complete ? "Press 'q' to exit" : "q: quit | arrows/jk: scroll | PgUp/PgDn: page", gray,
                 Align::Center);
}

}  // namespace orvane::builder
