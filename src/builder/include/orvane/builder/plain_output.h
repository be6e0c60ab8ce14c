#pragma once
// Build progress as plain lines, for CI logs and whenever the full-screen view is off. Each
// event becomes at most two writes, made at once and flushed. Texts from the build (output lines,
// names, errors) have their control characters escaped, so a build step cannot drive the
// terminal. A stream that fails (a closed pipe) is written no more; the build is not disturbed.

#include <ostream>

#include "orvane/builder/build_event.h"

namespace orvane::builder {

// NO_COLOR set: no; FORCE_COLOR or CI set: yes; TERM unset or "dumb": no; else yes. A variable
// counts as set when it exists with a UTF-8 value, the empty one included.
bool plain_output_colors();

class PlainOutput {
 public:
  // `verbose` adds the build's output lines, the stage ends and the cached marks.
  PlainOutput(bool verbose, bool color, std::ostream& out, std::ostream& err)
      : verbose_(verbose), color_(color), out_(out), err_(err) {}

  void handle_event(const BuildEvent& event) const;

 private:
  std::string colored(std::string_view sgr, std::string_view text) const;
  void line(std::ostream& stream, std::string_view indent, std::string text) const;

  bool verbose_;
  bool color_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace orvane::builder
