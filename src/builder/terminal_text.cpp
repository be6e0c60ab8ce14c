#include "terminal_text.h"

#include <fmt/format.h>

#include "orvane/core/utf8.h"

namespace orvane::builder {

std::string terminal_safe(std::string_view text, bool keep_line_feeds) {
  const std::string valid = core::lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c == '\t' || (c == '\n' && keep_line_feeds)) {
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
      // U+0080 to U+009F: the second byte of a valid sequence is at least 0x80.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(valid[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace orvane::builder
