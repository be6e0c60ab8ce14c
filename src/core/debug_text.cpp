/*
 * Escapes text for debug dumps: quoted escapes raw bytes one by one inside quotes, while printable
 * first passes text through lossy_utf8 and then escapes C0, DEL and C1 characters.
 */
#include "orvane/core/debug_text.h"

#include <cstdio>

#include "orvane/core/utf8.h"

namespace orvane::core {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string printable(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // 0x100 is above every byte value, so it marks a byte that needs no escape.
    unsigned control = 0x100;  // none
    if (c < 0x20 || c == 0x7f) {
      control = c;
    } else if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
      control = static_cast<unsigned char>(valid[++i]);  // U+0080 to U+009F: the second byte is the code
    }
    if (control == 0x100) {
      out += valid[i];
    } else if (control == '\n') {
      out += "\\n";
    } else if (control == '\r') {
      out += "\\r";
    } else if (control == '\t') {
      out += "\\t";
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", control);
      out += buf;
    }
  }
  return out;
}

}  // namespace orvane::core
