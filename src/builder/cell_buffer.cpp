/*
 * Draws UTF-8 text into a Buffer, a row-major vector of cells covering its Rect. Each text path
 * decodes one code point at a time with decode, measures it with column_width and writes through
 * set_string. set_string hands whole characters to put, which blanks any half of a wide character
 * that a write would leave behind. draw_block and draw_paragraph only call set_string; the latter
 * first splits text at '\n' and, for word wrap, runs each line through wrap_words.
 */
#include "cell_buffer.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <utility>

namespace orvane::builder {
namespace {

// C0 controls, DEL and the C1 range; set_string draws each one as a single blank.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

// The code point at `at` and its length; a byte that starts no well-formed sequence is U+FFFD.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  // The lead byte's high bits give the length. A stray continuation byte (0x80 to 0xbf) or a
  // truncated sequence yields U+FFFD for one byte, so the scan still moves on.
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || at + length > s.size()) return {0xfffd, 1};
  // Keeps the lead's payload bits: for 0xc3 0xa9 (length 2), 0xc3 & 0x1f = 0x03, then (0x03 << 6)
  // | 0x29 = 0xe9.
  char32_t c = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xc0) != 0x80) return {0xfffd, 1};
    c = (c << 6) | (byte(at + k) & 0x3f);
  }
  return {c, length};
}

int text_width(std::string_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = decode(text, i);
    width += column_width(c);
    i += length;
  }
  return width;
}

std::string_view trim_blanks_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Rows of at most `width` columns; the blanks where a row breaks are dropped.
std::vector<std::string> wrap_words(std::string_view line, int width) {
  std::vector<std::string> rows;
  std::string row;
  int row_width = 0;
  bool after_break = false;
  const auto end_row = [&] {
    rows.emplace_back(trim_blanks_right(row));
    row.clear();
    row_width = 0;
  };
  // Walks alternating runs of blanks and non-blanks. A blank run that fits stays in the row, which
  // keeps leading indentation. One that overflows ends the row and is dropped. For example, width
  // 5 turns "ab cdef" into "ab" and "cdef".
  for (std::size_t i = 0; i < line.size();) {
    const bool blank = line[i] == ' ';
    std::size_t j = i;
    while (j < line.size() && (line[j] == ' ') == blank) ++j;
    const std::string_view piece = line.substr(i, j - i);
    i = j;
    const int piece_width = text_width(piece);
    if (blank) {
      if (after_break) continue;
      if (row_width + piece_width <= width) {
        row += piece;
        row_width += piece_width;
      } else {
        if (row_width > 0) end_row();
        after_break = true;
      }
      continue;
    }
    after_break = false;
    if (row_width + piece_width <= width) {
      row += piece;
      row_width += piece_width;
    } else if (piece_width <= width) {
      end_row();
      row = piece;
      row_width = piece_width;
    } else {
      // A word wider than a whole row fills rows character by character.
      for (std::size_t k = 0; k < piece.size();) {
        const auto [c, length] = decode(piece, k);
        const int w = column_width(c);
        // The row_width > 0 test puts at least one character on every row, even in a too-narrow
        // area; width 3 turns "abcdefg" into "abc", "def", "g".
        if (row_width > 0 && row_width + w > width) end_row();
        row += piece.substr(k, length);
        row_width += w;
        k += length;
      }
    }
  }
  // An empty line still yields one empty row, so blank lines keep their place.
  if (!row.empty() || rows.empty()) rows.push_back(row);
  return rows;
}

}  // namespace

int column_width(char32_t code_point) {
  if (code_point < 0x7f || is_control(code_point)) return 1;
  // wcwidth follows the thread's locale; the process's own stays untouched.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  // If the locale cannot be created, every code point past ASCII counts 1, as does one that
  // wcwidth reports as non-printable.
  if (utf8 == locale_t{}) return 1;
  const locale_t previous = ::uselocale(utf8);
  const int width = ::wcwidth(static_cast<wchar_t>(code_point));
  ::uselocale(previous);
  return width < 0 ? 1 : width;
}

std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

Buffer::Buffer(Rect area)
    : area_(area), cells_(static_cast<std::size_t>(std::max(0, area.width)) * std::max(0, area.height)) {}

int Buffer::set_string(int x, int y, std::string_view text, int max_width, Style style) {
  // A start outside the buffer draws nothing and returns 0; the limit also stops at the buffer's
  // right edge.
  if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return 0;
  const int limit = std::min(area_.right(), x + std::max(0, max_width));
  int column = x;
  int last = -1;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = decode(text, i);
    const std::string_view bytes = text.substr(i, length);
    i += length;
    const int width = column_width(c);
    // A zero-width code point joins the last cell this call drew, or is dropped if there is none
    // yet.
    if (width == 0) {
      if (last >= 0) cells_[index(last, y)].symbol += bytes;
      continue;
    }
    // A character wider than the room left ends the text here, so a wide character is never split.
    if (column + width > limit) break;
    put(column, y, is_control(c) ? std::string(" ") : std::string(bytes), width, style);
    last = column;
    column += width;
  }
  return column - x;
}

void Buffer::put(int x, int y, std::string symbol, int width, Style style) {
  // Half a wide character cannot stay on screen: the other half becomes a blank.
  if (cells_[index(x, y)].symbol.empty() && x > area_.x) cells_[index(x - 1, y)].symbol = " ";
  const int after = x + width;
  // Likewise an orphaned second half just past the new character becomes a blank; set_string's
  // width check keeps x + 1 inside the row.
  if (after < area_.right() && cells_[index(after, y)].symbol.empty()) cells_[index(after, y)].symbol = " ";
  cells_[index(x, y)] = Cell{std::move(symbol), style};
  if (width == 2) cells_[index(x + 1, y)] = Cell{std::string(), style};
}

std::string Buffer::row_text(int y) const {
  std::string text;
  for (int x = area_.x; x < area_.right(); ++x) text += at(x, y).symbol;
  return text;
}

Rect draw_block(Buffer& buffer, Rect area, std::string_view title, Style border) {
  // Smaller areas get no border and a zero-size inner rect at their corner.
  if (area.width < 2 || area.height < 2) return Rect{area.x, area.y, 0, 0};
  const int last_x = area.right() - 1;
  const int last_y = area.bottom() - 1;
  for (int x = area.x + 1; x < last_x; ++x) {
    buffer.set_string(x, area.y, "─", 1, border);
    buffer.set_string(x, last_y, "─", 1, border);
  }
  for (int y = area.y + 1; y < last_y; ++y) {
    buffer.set_string(area.x, y, "│", 1, border);
    buffer.set_string(last_x, y, "│", 1, border);
  }
  buffer.set_string(area.x, area.y, "┌", 1, border);
  buffer.set_string(last_x, area.y, "┐", 1, border);
  buffer.set_string(area.x, last_y, "└", 1, border);
  buffer.set_string(last_x, last_y, "┘", 1, border);
  // Drawn last, within width - 2 columns, so the title covers the top edge but never the right
  // corner.
  buffer.set_string(area.x + 1, area.y, title, area.width - 2, border);
  return Rect{area.x + 1, area.y + 1, area.width - 2, area.height - 2};
}

void draw_paragraph(Buffer& buffer, Rect area, std::string_view text, Style style, Align align, Wrap wrap) {
  if (area.width <= 0) return;
  int y = area.y;
  // The <= makes a trailing '\n' give one more empty line, and empty text give one empty row.
  for (std::size_t start = 0; start <= text.size() && y < area.bottom();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::vector<std::string> rows =
        wrap == Wrap::Words ? wrap_words(line, area.width) : std::vector<std::string>{std::string(line)};
    for (const std::string& row : rows) {
      if (y >= area.bottom()) break;
      // Centred per row: width 10 and a 4-column row give offset 3; a wider row gets 0 and is cut
      // at the edge.
      const int offset = align == Align::Center ? std::max(0, (area.width - text_width(row)) / 2) : 0;
      buffer.set_string(area.x + offset, y++, row, area.width - offset, style);
    }
    start = end + 1;
  }
}

}  // namespace orvane::builder
