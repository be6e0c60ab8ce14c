#pragma once
// What the full-screen build view shows: its state, how build events and keys change it, and
// how a frame is drawn from it: pure functions of the state and the area, so a frame can be
// checked on the buffer without a terminal; and the loop that runs them on one. Texts from the
// build are made terminal-safe when they enter the state. One owner; not thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cell_buffer.h"
#include "orvane/builder/build_event.h"
#include "terminal.h"

namespace orvane::builder {

enum class InstructionStatus { Pending, Running, Complete, Failed };

struct InstructionView {
  std::string text;
  InstructionStatus status = InstructionStatus::Pending;
  bool cached = false;  // for Complete
};

struct StageView {
  std::string base_image;
  std::vector<InstructionView> instructions;
  std::optional<std::string> name;
};

struct OutputLine {
  std::string text;
  bool is_stderr = false;
};

struct BuildViewState {
  std::vector<StageView> stages;        // by stage index, gaps filled with placeholders
  std::vector<OutputLine> output_lines;  // all of them, for the whole run
  std::optional<std::string> error;
  std::optional<std::string> image_id;
  std::size_t current_stage = 0;
  std::size_t current_instruction = 0;
  std::size_t output_scroll = 0;  // first line shown, before the pane clamps it
  bool complete = false;
  bool running = true;
};

// Events naming stages or instructions that do not exist fill the gaps or are dropped.
void apply_event(BuildViewState& state, BuildEvent event);
// The channel has no senders left: the first time, the build counts as ended, and as failed
// ("Build ended unexpectedly") when it sent neither result.
void apply_disconnect(BuildViewState& state);
// Scrolling by at most the number of lines less ten, and "q" or Esc to quit.
void handle_key(BuildViewState& state, Key key);

void render_build_view(const BuildViewState& state, Buffer& buffer);
std::string stage_header_text(const BuildViewState& state);
void render_progress_bar(Buffer& buffer, Rect area, std::string_view label, std::size_t done, std::size_t total);
void render_instruction_list(Buffer& buffer, Rect area, const std::vector<InstructionView>& instructions,
                             std::size_t focus);
void render_output_pane(Buffer& buffer, Rect area, const std::vector<OutputLine>& lines, std::size_t scroll);

// The view on the terminal at `input` and `output` until "q" or Esc: events applied, one frame,
// then at most 50 ms for a key, round after round. Throws std::system_error; the terminal is
// restored first. run_build_tui runs it on the process's own terminal.
void run_build_view(EventReceiver& receiver, int input, int output);

}  // namespace orvane::builder
