/*
 * Splits the text at each kept tab or line feed, passes the runs between through core::printable,
 * and copies the kept bytes as they are.
 */
#include "terminal_text.h"

#include "orvane/core/debug_text.h"

namespace orvane::builder {

std::string terminal_safe(std::string_view text, bool keep_line_feeds) {
  const std::string_view kept = keep_line_feeds ? std::string_view("\t\n") : std::string_view("\t");
  std::string out;
  out.reserve(text.size());
  while (true) {
    // Both are ASCII, so no UTF-8 sequence is cut.
    const std::size_t at = text.find_first_of(kept);
    out += core::printable(text.substr(0, at));
    // At npos, substr took the whole rest, so the text is done.
    if (at == std::string_view::npos) return out;
    out += text[at];
    text.remove_prefix(at + 1);
  }
}

}  // namespace orvane::builder
