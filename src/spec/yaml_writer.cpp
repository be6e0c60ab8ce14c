/*
 * Writes values as block-style YAML into out_, driven by calls in document order: begin_mapping,
 * key, value and end_mapping, or begin_sequence, values and end_sequence, nested to any depth, or
 * one bare value as the root. A stack of levels keeps each open collection's column and entry
 * count. begin_value places each value after a key, after a sequence dash or at the root, and
 * records the slot and column that nested collections and literal blocks indent from. Strings get
 * the least-quoted style that reads back as the same text. Null, booleans and numbers are written
 * bare.
 */
#include "orvane/spec/yaml_writer.h"

#include <cassert>
#include <cmath>

#include "float_format.h"
#include "scalar_forms.h"

namespace orvane::spec {
namespace {

// Keys longer than this are written as explicit keys, as YAML limits implicit ones.
constexpr std::size_t kMaxImplicitKey = 128;

enum class Style : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal };

// A character YAML cannot show unescaped: the controls but the line feed, DEL, the C1 controls,
// the byte-order mark, U+FFFE and U+FFFF; and the line and paragraph separators, which readers
// take for line breaks.
bool unshowable_at(std::string_view text, std::size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  if ((b < 0x20 && b != '\n') || b == 0x7f) return true;
  // Gives the byte k places on, or 0 past the end, so a cut-off sequence never matches; the
  // escaping code later reads those bytes without checks and stays in range only because of this.
  auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  if (b == 0xc2) return next(1) >= 0x80 && next(1) <= 0x9f;
  if (b == 0xe2) return next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9);
  if (b == 0xef) return (next(1) == 0xbb && next(2) == 0xbf) || (next(1) == 0xbf && next(2) >= 0xbe);
  return false;
}

// Whether the reader's plain-scalar resolution would take the text for something else: null,
// a boolean, an integer or a number of any spelling (infinities and NaN included), or a run of
// digits with a leading zero, which other YAML readers take for an octal number.
bool resolves_to_non_text(std::string_view text) {
  // The empty text is caught here, which also keeps plain_cannot_carry from calling front() on an
  // empty view.
  if (text.empty() || is_null_word(text) || boolean_word(text) || integer_form(text) || number_form(text)) {
    return true;
  }
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  // For example "007" and "-01" are caught here, while "0" is a single digit and "0x1" holds a
  // non-digit, so this check passes both.
  return digits.size() > 1 && digits.front() == '0' &&
         digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether a plain scalar cannot carry the text: an indicator or a blank where the scalar starts,
// a blank at its end, or what would read as a comment, a mapping key or a document marker.
bool plain_cannot_carry(std::string_view text) {
  constexpr std::string_view kIndicators = " #,[]{}&*!|>%@'\"`";
  char first = text.front();
  if (kIndicators.find(first) != std::string_view::npos || text.back() == ' ') return true;
  // A dash, question mark or colon is an indicator only when it stands alone or is followed by a
  // blank: "- x" and "-" are quoted, "-x" stays plain.
  if ((first == '-' || first == '?' || first == ':') && (text.size() == 1 || text[1] == ' ')) return true;
  if (text.starts_with("---") || text.starts_with("...")) return true;
  return text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos ||
         text.ends_with(':');
}

// Checks run in this order: any unshowable character forces double quotes; a line feed makes a
// literal block unless some line ends in a blank, which also needs double quotes; a single-line
// text is single-quoted only when a plain scalar would misread it.
Style style_of(std::string_view text) {
  bool line_feed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (unshowable_at(text, i)) return Style::DoubleQuoted;
    if (text[i] == '\n') {
      line_feed = true;
      if (i > 0 && text[i - 1] == ' ') return Style::DoubleQuoted;
    }
  }
  if (line_feed) return text.back() == ' ' ? Style::DoubleQuoted : Style::Literal;
  if (resolves_to_non_text(text) || plain_cannot_carry(text)) return Style::SingleQuoted;
  return Style::Plain;
}

void append_hex(std::string& out, char escape, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '\\';
  out += escape;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[value >> shift & 0xf];
}

void append_double_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case 0: out += "\\0"; continue;
      case 0x07: out += "\\a"; continue;
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0a: out += "\\n"; continue;
      case 0x0b: out += "\\v"; continue;
      case 0x0c: out += "\\f"; continue;
      case 0x0d: out += "\\r"; continue;
      case 0x1b: out += "\\e"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (b < 0x20 || b == 0x7f) {
      append_hex(out, 'x', b, 2);
    } else if (!unshowable_at(text, i)) {
      out += static_cast<char>(b);
    } else if (b == 0xc2) {  // the C1 controls
      // U+0080 to U+009F are encoded as 0xC2 followed by the code itself, so the second byte is
      // the code point: C2 9B gives \x9B, and NEL (C2 85) has its own \N.
      auto code = static_cast<unsigned char>(text[++i]);
      if (code == 0x85) {
        out += "\\N";
      } else {
        append_hex(out, 'x', code, 2);
      }
    } else if (b == 0xe2) {
      out += text[i + 2] == '\xa8' ? "\\L" : "\\P";
      i += 2;
    } else {  // U+FEFF, U+FFFE, U+FFFF
      unsigned code = (b & 0x0fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3fu) << 6 |
                      (static_cast<unsigned char>(text[i + 2]) & 0x3fu);
      append_hex(out, 'u', code, 4);
      i += 2;
    }
  }
  out += '"';
}

}  // namespace

// The root's first entry starts where the text begins. The first entry of a collection opened
// after a dash or an explicit-key colon follows it after one blank. Every other entry starts a new
// line indented to the level's column. The entry count this bumps is what end_collection uses to
// spot an empty collection.
void YamlWriter::next_entry() {
  Level& level = levels_.back();
  if (level.entries++ == 0) {
    if (level.root) return;
    if (level.inline_first) {
      out_ += ' ';
      return;
    }
  }
  out_ += '\n';
  out_.append(level.column, ' ');
}

void YamlWriter::begin_value() {
  if (levels_.empty()) {
    assert(out_.empty());
    slot_ = Slot::Root;
    column_ = 0;
    return;
  }
  Level& level = levels_.back();
  if (level.mapping) {
    assert(after_key_);
    after_key_ = false;
    return;
  }
  next_entry();
  out_ += '-';
  slot_ = Slot::Indicator;
  column_ = level.column;
}

void YamlWriter::end_value() {
  if (levels_.empty()) out_ += '\n';
}

// Under a key, a mapping indents two columns past the key, while a sequence's dashes may stay at
// the key's column. After a dash, entries align two columns past it, with the first on the dash's
// own line, as in "- a: 1" followed by "  b: 2".
void YamlWriter::begin_collection(bool mapping) {
  begin_value();
  Level level{mapping, 0, false, false, 0};
  switch (slot_) {
    case Slot::Root:
      level.root = true;
      break;
    case Slot::Key:
      level.column = mapping ? column_ + 2 : column_;
      break;
    case Slot::Indicator:
      level.column = column_ + 2;
      level.inline_first = true;
      break;
  }
  levels_.push_back(level);
}

// A collection that got no entries is written in flow form, "{}" or "[]", after a blank unless it
// is the root.
void YamlWriter::end_collection(std::string_view empty) {
  assert(!levels_.empty() && !after_key_);
  Level level = levels_.back();
  levels_.pop_back();
  if (level.entries == 0) {
    if (!level.root) out_ += ' ';
    out_ += empty;
  }
  end_value();
}

void YamlWriter::begin_mapping() { begin_collection(true); }
void YamlWriter::end_mapping() { end_collection("{}"); }
void YamlWriter::begin_sequence() { begin_collection(false); }
void YamlWriter::end_sequence() { end_collection("[]"); }

// Keys over kMaxImplicitKey bytes or holding a line feed become explicit "? key" entries, with the
// colon on its own line at the key's column; the value then follows that colon the way a sequence
// item follows its dash.
void YamlWriter::key(std::string_view name) {
  assert(!levels_.empty() && levels_.back().mapping && !after_key_);
  next_entry();
  std::uint32_t column = levels_.back().column;
  if (name.size() > kMaxImplicitKey || name.find('\n') != std::string_view::npos) {
    out_ += "? ";
    styled(name, column);
    out_ += '\n';
    out_.append(column, ' ');
    out_ += ':';
    slot_ = Slot::Indicator;
  } else {
    styled(name, column);
    out_ += ':';
    slot_ = Slot::Key;
  }
  column_ = column;
  after_key_ = true;
}

void YamlWriter::scalar(std::string_view text) {
  begin_value();
  if (slot_ != Slot::Root) out_ += ' ';
  out_ += text;
  end_value();
}

void YamlWriter::null() { scalar("null"); }
void YamlWriter::boolean(bool value) { scalar(value ? "true" : "false"); }
void YamlWriter::unsigned_integer(std::uint64_t value) { scalar(std::to_string(value)); }
void YamlWriter::signed_integer(std::int64_t value) { scalar(std::to_string(value)); }

void YamlWriter::floating(double value) {
  if (std::isnan(value)) return scalar(".nan");
  if (std::isinf(value)) return scalar(value < 0 ? "-.inf" : ".inf");
  scalar(format_float(value));
}

void YamlWriter::string(std::string_view text) {
  begin_value();
  if (slot_ != Slot::Root) out_ += ' ';
  styled(text, column_);
  end_value();
}

// The text in its style at the current place; a literal block's lines two columns past column.
void YamlWriter::styled(std::string_view text, std::uint32_t column) {
  switch (style_of(text)) {
    case Style::Plain:
      out_ += text;
      return;
    case Style::SingleQuoted:
      out_ += '\'';
      for (char c : text) {
        if (c == '\'') out_ += '\'';
        out_ += c;
      }
      out_ += '\'';
      return;
    case Style::DoubleQuoted:
      append_double_quoted(out_, text);
      return;
    case Style::Literal:
      break;
  }
  out_ += '|';
  // An indentation indicator of 2 is needed when the first line starts with a blank or is empty,
  // since a reader would otherwise take the indentation from that line.
  if (text.front() == ' ' || text.front() == '\n') out_ += '2';
  // Chomping is "-" when there is no final line feed, "+" when the text ends in two or more (or is
  // one line feed alone), and the default otherwise, which keeps exactly one.
  if (text.back() != '\n') {
    out_ += '-';
  } else if (text.size() == 1 || text[text.size() - 2] == '\n') {
    out_ += '+';
  }
  // The chomping indicator already accounts for the final line feed, so it is dropped before
  // splitting; "a\nb\n" at column 0 gives "|", "  a", "  b".
  std::string_view rest = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    out_ += '\n';
    if (!line.empty()) {
      out_.append(column + 2, ' ');
      out_ += line;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace orvane::spec
