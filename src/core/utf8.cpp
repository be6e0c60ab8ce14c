/*
 * UTF-8 is checked and repaired one sequence at a time. utf8_sequence_length decodes the sequence
 * at the front or returns 0. is_utf8 fails on the first 0, and lossy_utf8 writes U+FFFD there and
 * steps one byte on. trim_white_space strips ASCII white space and a fixed list of multi-byte
 * encodings from each end.
 */
#include "orvane/core/utf8.h"

namespace orvane::core {
namespace {

// 0 when no well-formed sequence starts the text.
std::size_t utf8_sequence_length(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t length;
  unsigned code;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, so that range begins at C2; F4
  // is the highest lead that can stay within U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code = b0 & 0x07;
  } else {
    return 0;
  }
  if (length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  // Two-byte overlongs are already excluded by the lead range; for example E0 80 80 decodes to 0,
  // below 0x800, and is rejected.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

// The length of the white-space character at the start (or the end) of the text; 0 for none.
std::size_t white_space_length(std::string_view text, bool at_end) {
  static constexpr std::string_view kMultiByte[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  if (text.empty()) return 0;
  const char edge = at_end ? text.back() : text.front();
  // The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
  if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
  for (std::string_view space : kMultiByte) {
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t n = white_space_length(text, false)) text.remove_prefix(n);
  while (const std::size_t n = white_space_length(text, true)) text.remove_suffix(n);
  return text;
}

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = utf8_sequence_length(bytes);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      // Only one byte is skipped, so a truncated E2 82 at the end becomes two U+FFFD: E2 needs
      // three bytes, and 82 is no lead.
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace orvane::core
