#pragma once
// The grid of terminal cells that the build view draws a frame into, and the few drawing pieces
// it is made of: bordered blocks with titles, paragraphs (centred, or wrapped with their leading
// blanks kept). Pure: no terminal I/O, so a frame can be checked cell by cell. One owner.
// Texts are UTF-8; a wide character takes two cells, a combining one joins the cell before it,
// and a control character is drawn as a blank, so no text can move the terminal's cursor.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::builder {

// The terminal's standard named colours; Reset is the terminal's own default.
enum class Color : std::uint8_t { Reset, Black, Red, Green, Yellow, Blue, Cyan, White, DarkGray };

enum Modifier : std::uint8_t { kBold = 1, kDim = 2, kItalic = 4 };

struct Style {
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  std::uint8_t modifiers = 0;
  bool operator==(const Style&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool operator==(const Rect&) const = default;
};

struct Cell {
  // One character with its combining marks; empty in the second column of a wide character.
  std::string symbol = " ";
  Style style;
  bool operator==(const Cell&) const = default;
};

// Columns a code point takes on a terminal: 0 for combining marks, 2 for wide characters; a
// control character counts as the one blank it is drawn as.
int column_width(char32_t code_point);

// The longest start of `text` of at most `max_bytes` bytes that ends at a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes);

class Buffer {
 public:
  explicit Buffer(Rect area);

  Rect area() const { return area_; }
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }
  const std::vector<Cell>& cells() const { return cells_; }

  // Draws `text` from (x, y) rightwards within `max_width` columns and the buffer; a wide
  // character that does not fit whole is left out. Returns the columns used.
  int set_string(int x, int y, std::string_view text, int max_width, Style style);

  // The characters of row y as text, a wide one once: for tests and diagnostics.
  std::string row_text(int y) const;

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x);
  }
  void put(int x, int y, std::string symbol, int width, Style style);

  Rect area_;
  std::vector<Cell> cells_;
};

// Draws a border on all four sides of `area` (when it is at least 2 by 2) and the title at its
// top left, both in `border`; returns the area inside.
Rect draw_block(Buffer& buffer, Rect area, std::string_view title, Style border);

enum class Align { Left, Center };
enum class Wrap { None, Words };

// One row per line of `text` (lines end at '\n'), from the top of `area`; rows past its bottom
// are cut. Words: lines longer than the width break between words (a longer word inside it),
// their leading blanks kept; None: they are cut at the right edge.
void draw_paragraph(Buffer& buffer, Rect area, std::string_view text, Style style, Align align = Align::Left,
                    Wrap wrap = Wrap::None);

}  // namespace orvane::builder
