/*
 * Turns build events into plain text lines: progress goes to the output stream, while the build's
 * standard error lines and the failure message go to the error stream. handle_event picks one
 * branch per event type, escapes build-supplied text, optionally wraps it in a colour, and hands
 * it to line, which writes it in one call and flushes. plain_output_colors decides colour from the
 * environment on its own; PlainOutput takes its color flag as given.
 */
#include "orvane/builder/plain_output.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "orvane/core/utf8.h"
#include "terminal_text.h"

namespace orvane::builder {
namespace {

constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// A value that is not valid UTF-8 is treated as if the variable were unset.
const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && core::is_utf8(value) ? value : nullptr;
}

std::string safe(std::string_view text) { return terminal_safe(text, false); }

}  // namespace

bool plain_output_colors() {
  // NO_COLOR is checked first, so it wins even when FORCE_COLOR or CI is also set.
  if (variable("NO_COLOR") != nullptr) return false;
  if (variable("FORCE_COLOR") != nullptr || variable("CI") != nullptr) return true;
  const char* term = variable("TERM");
  return term != nullptr && std::string_view(term) != "dumb";
}

std::string PlainOutput::colored(std::string_view sgr, std::string_view text) const {
  if (!color_) return std::string(text);
  // The reset after the text keeps the colour from running into the next line.
  return fmt::format("{}{}{}", sgr, text, kReset);
}

void PlainOutput::line(std::ostream& stream, std::string_view indent, std::string text) const {
  // A stream that has failed keeps its error state, so every later line sent to it is skipped.
  if (!stream) return;
  std::string whole(indent);
  whole += text;
  whole += '\n';
  stream.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  stream.flush();
}

void PlainOutput::handle_event(const BuildEvent& event) const {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, StageStarted>) {
          // Indexes are zero-based, so index 0 is shown as Stage 1.
          line(out_, "",
               colored(kCyan, fmt::format("==> Stage {}: {} ({})", e.index + 1, safe(e.name ? *e.name : "unnamed"),
                                          safe(e.base_image))));
        } else if constexpr (std::is_same_v<T, InstructionStarted>) {
          line(out_, "", colored(kYellow, "  -> " + safe(e.instruction)));
        } else if constexpr (std::is_same_v<T, Output>) {
          if (!verbose_) return;
          if (e.is_stderr) {
            line(err_, "     ", colored(kDim, safe(e.line)));
          } else {
            line(out_, "     ", safe(e.line));
          }
        } else if constexpr (std::is_same_v<T, InstructionComplete>) {
          if (verbose_ && e.cached) line(out_, "     ", colored(kCyan, "[cached]"));
        } else if constexpr (std::is_same_v<T, StageComplete>) {
          if (verbose_) line(out_, "", colored(kGreen, fmt::format("  Stage {} complete", e.index + 1)));
        } else if constexpr (std::is_same_v<T, BuildComplete>) {
          line(out_, "", "");
          line(out_, "", colored(kGreen, "Build complete: " + safe(e.image_id)));
        } else {
          // Any event type not handled above fails this assertion at compile time instead of being
          // treated as a failure.
          static_assert(std::is_same_v<T, BuildFailed>);
          // The error is buildah's standard error: several lines, kept as lines.
          std::string_view error = e.error;
          while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.remove_suffix(1);
          // Trailing newlines and carriage returns were cut above, so the message ends without a
          // blank line; the blank separator goes to the output stream and the message to the error
          // stream.
          line(out_, "", "");
          line(err_, "", colored(kRed, "Build failed: " + terminal_safe(error, true)));
        }
      },
      event);
}

}  // namespace orvane::builder
