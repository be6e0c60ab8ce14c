// The strict JSON parser behind the JSON readers: one pass over the bytes into a Document, its
// syntax faults worded and placed as users of the JSON forms see them.
#include <charconv>
#include <cstdint>
#include <string>

#include "float_format.h"
#include "orvane/spec/json_reader.h"
#include "scalar_forms.h"

namespace orvane::spec {
namespace {

// At most this many arrays and objects open at once, the outermost included.
constexpr std::uint32_t kMaxJsonNesting = 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15 for a hex digit in either case and -1 for any other byte. hex_escape treats -1 as
// an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at the start of bytes (no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8_length(std::string_view bytes) {
  // Bytes past the end read as 0, which is never a continuation byte. So a sequence cut short by
  // the end of the input yields 0.
  auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  auto continuation = [&](std::size_t i) { return (at(i) & 0xc0) == 0x80; };
  unsigned b0 = at(0);
  // Lead bytes 0xc0 and 0xc1 are excluded because they could only start overlong two-byte forms.
  if (b0 >= 0xc2 && b0 <= 0xdf) return continuation(1) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    unsigned b1 = at(1);
    // After 0xe0 the second byte must be at least 0xa0, since lower values would be overlong.
    // After 0xed it must be at most 0x9f, since higher values would encode U+D800 to U+DFFF.
    bool ok = (b0 == 0xe0 ? b1 >= 0xa0 : b0 == 0xed ? b1 <= 0x9f : true) && continuation(1) && continuation(2);
    return ok ? 3 : 0;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    unsigned b1 = at(1);
    // After 0xf0 the second byte must be at least 0x90, since lower values would be overlong.
    // After 0xf4 it must be at most 0x8f, which keeps the code point at or below U+10FFFF.
    bool ok = (b0 == 0xf0 ? b1 >= 0x90 : b0 == 0xf4 ? b1 <= 0x8f : true) && continuation(1) && continuation(2) &&
              continuation(3);
    return ok ? 4 : 0;
  }
  return 0;
}

// Writes one code point as one to four bytes. The values come from unicode_escape, which gives at
// most 0xFFFF or a combined surrogate pair of at most 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// Whether a decimal number that the float conversion finds out of range is too large (rather
// than too small, which reads as zero): its leading significant digit stands at a positive power
// of ten.
bool beyond_float_range(std::string_view number) {
  // Example "0.001e400": the mantissa is "0.001" and whole_digits is 1. The first non-zero digit
  // is at index 4, so power is -3. The exponent is 400, and the sum of 397 is positive, so the
  // number is too large. In "123.4e-5" the power is 2 and the sum is -3, so the number reads as
  // zero.
  std::size_t e = number.find_first_of("eE");
  std::string_view mantissa = number.substr(0, e);
  if (mantissa.front() == '-') mantissa.remove_prefix(1);
  std::size_t point = mantissa.find('.');
  std::size_t whole_digits = point == std::string_view::npos ? mantissa.size() : point;
  std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros only has no leading significant digit and never counts as too large.
  if (first == std::string_view::npos) return false;
  long long power = first < whole_digits ? static_cast<long long>(whole_digits - first - 1)
                                         : -static_cast<long long>(first - whole_digits);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    for (char c : digits) {
      // Accumulation stops once the exponent passes a billion, so a very long run of exponent
      // digits cannot overflow long long.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent > 0;
}

// A recursive-descent parser over text_ that records nodes into document_ as it reads. Collections
// are added with open and close at their brackets, and leaves with add_scalar. pos_ is the byte
// offset. line_ and line_start_ change only in skip_white: a raw newline inside a string is
// rejected as a control character, so newlines appear only in whitespace.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  // Rvalue-qualified because it moves document_ out. A fault is recorded in the document instead
  // of being thrown, and the document is returned either way. Trailing characters are checked only
  // after the value itself parsed without a fault.
  Document parse() && {
    skip_white();
    if (value(0)) {
      skip_white();
      if (pos_ < text_.size()) fail("trailing characters", here());
    }
    return std::move(document_);
  }

 private:
  // Each parsing step returns false once it has ended the document with its fault.
  bool fail(std::string_view message, Position at) {
    document_.add_error(message, at, true);
    return false;
  }
  bool fail_at_end(std::string_view message) { return fail(message, end_position()); }

  // Columns are 1-based byte offsets within the current line, so a position is only right for a
  // byte on line_. For example, pos 7 with line_start_ 4 gives column 4.
  Position position_of(std::size_t pos) const {
    return {line_, static_cast<std::uint32_t>(pos - line_start_ + 1)};
  }
  Position here() const { return position_of(pos_); }
  // After the last byte: its column on its line, 0 on an empty one.
  Position end_position() const { return {line_, static_cast<std::uint32_t>(text_.size() - line_start_)}; }
  // The byte at pos, or the end of the input when there is none.
  Position at_or_end(std::size_t pos) const { return pos < text_.size() ? position_of(pos) : end_position(); }

  // Only space, tab, CR and LF are skipped. Each LF increments line_ and moves line_start_ past
  // itself.
  void skip_white() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  // open counts the arrays and objects already open around this value. object and array refuse to
  // open another once open equals kMaxJsonNesting, so the top level at 0 through 126 allows 127 at
  // once.
  bool value(std::uint32_t open) {
    if (pos_ == text_.size()) return fail_at_end("EOF while parsing a value");
    switch (text_[pos_]) {
      case '{':
        return object(open);
      case '[':
        return array(open);
      // A string is stored decoded, in DoubleQuoted style with no tag, so the readers treat it as
      // a string whatever its content.
      case '"': {
        Position at = here();
        std::string text;
        if (!string(text)) return false;
        document_.add_scalar(text, ScalarStyle::DoubleQuoted, NodeTag::None, {}, at);
        return true;
      }
      // The first byte picks the literal, and literal checks the rest. So "tru" at the end reports
      // EOF, while "trux" reports expected ident at the x.
      case 't':
        return literal("true", NodeTag::Bool);
      case 'f':
        return literal("false", NodeTag::Bool);
      case 'n':
        return literal("null", NodeTag::Null);
      default:
        if (text_[pos_] == '-' || is_digit(text_[pos_])) return number();
        return fail("expected value", here());
    }
  }

  // Stored as a plain scalar carrying a Bool or Null tag, so the readers take their explicit-tag
  // path.
  bool literal(std::string_view word, NodeTag tag) {
    Position at = here();
    for (char c : word) {
      if (pos_ == text_.size()) return fail_at_end("EOF while parsing a value");
      if (text_[pos_] != c) return fail("expected ident", here());
      ++pos_;
    }
    document_.add_scalar(word, ScalarStyle::Plain, tag, {}, at);
    return true;
  }

  // At least one digit is required. With none, the fault points at the offending byte, or at the
  // end of the input.
  bool digits() {
    if (pos_ == text_.size() || !is_digit(text_[pos_])) return fail("invalid number", at_or_end(pos_));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return true;
  }

  // Follows the JSON number grammar: an optional minus sign, then 0 or digits not starting with 0,
  // then an optional fraction and an optional exponent. For example, "-012" fails at the 1 because
  // a leading zero may not be followed by another digit.
  bool number() {
    std::size_t start = pos_;
    Position at = here();
    if (text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
      if (pos_ < text_.size() && is_digit(text_[pos_])) return fail("invalid number", here());
    } else if (!digits()) {
      return false;
    }
    bool whole = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      whole = false;
      if (!digits()) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      whole = false;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    std::string_view number = text_.substr(start, pos_ - start);
    // A token with no fraction or exponent that fits u64 or a negative i64 is kept as its source
    // text with the Int tag.
    if (whole) {
      std::optional<IntegerForm> form = integer_form(number);
      if (form && (fits_u64(*form) || fits_negative_i64(*form))) {
        document_.add_scalar(number, ScalarStyle::Plain, NodeTag::Int, {}, at);
        return true;
      }
    }
    // A whole number beyond 64 bits is a float too.
    double value = 0;
    // If the result is out of range, from_chars leaves value unchanged, so the code below decides.
    // A number that is too large fails at its last byte. A number that is too small becomes a zero
    // with the sign of the text.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
      if (beyond_float_range(number)) return fail("number out of range", position_of(pos_ - 1));
      value = number.front() == '-' ? -0.0 : 0.0;
    }
    // The stored text is format_float's rendering of the parsed double, not the source text, and
    // it carries the Float tag.
    document_.add_scalar(format_float(value), ScalarStyle::Plain, NodeTag::Float, {}, at);
    return true;
  }

  // Four hexadecimal digits after "\u".
  bool hex_escape(std::uint32_t& code) {
    // Accumulates the four digits most significant first; "00e9" gives 0xe9.
    code = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ == text_.size()) return fail_at_end("EOF while parsing a string");
      int digit = hex_value(text_[pos_]);
      if (digit < 0) return fail("invalid escape", here());
      code = code << 4 | static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return true;
  }

  bool unicode_escape(std::string& out) {
    std::uint32_t code = 0;
    if (!hex_escape(code)) return false;
    // A code from the second surrogate range with no first half before it is refused, at the
    // position of its last hex digit.
    if (code >= 0xdc00 && code <= 0xdfff) return fail("lone leading surrogate in hex escape", position_of(pos_ - 1));
    if (code >= 0xd800 && code <= 0xdbff) {
      for (char c : {'\\', 'u'}) {
        if (pos_ == text_.size()) return fail_at_end("EOF while parsing a string");
        if (text_[pos_] != c) return fail("unexpected end of hex escape", here());
        ++pos_;
      }
      std::uint32_t low = 0;
      if (!hex_escape(low)) return false;
      if (low < 0xdc00 || low > 0xdfff) return fail("lone leading surrogate in hex escape", position_of(pos_ - 1));
      code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    }
    append_utf8(out, code);
    return true;
  }

  // From the opening quote to past the closing one.
  bool string(std::string& out) {
    ++pos_;
    while (true) {
      // Copies a run of plain printable ASCII in one step. The code below then handles exactly one
      // special byte: the closing quote, a control character, a non-ASCII sequence or a backslash.
      std::size_t run = pos_;
      while (pos_ < text_.size()) {
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (pos_ == text_.size()) return fail_at_end("EOF while parsing a string");
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", here());
      // Raw non-ASCII bytes are copied only as whole, well-formed UTF-8 sequences.
      if (c >= 0x80) {
        std::size_t length = utf8_length(text_.substr(pos_));
        if (length == 0) return fail("invalid unicode code point", here());
        out.append(text_.substr(pos_, length));
        pos_ += length;
        continue;
      }
      ++pos_;  // the backslash
      if (pos_ == text_.size()) return fail_at_end("EOF while parsing a string");
      char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicode_escape(out)) return false;
          break;
        default:
          // The fault points at the escape letter itself, one byte after the backslash.
          return fail("invalid escape", position_of(pos_ - 1));
      }
    }
  }

  // Each key is added as a DoubleQuoted scalar just before its value, so a mapping's children
  // alternate key, value up to close. An empty object closes at once. After a comma another key
  // must follow, and a } found there is a trailing comma.
  bool object(std::uint32_t open) {
    if (open == kMaxJsonNesting) return fail("recursion limit exceeded", here());
    document_.open(NodeKind::Mapping, NodeTag::None, {}, here());
    ++pos_;
    skip_white();
    if (pos_ == text_.size()) return fail_at_end("EOF while parsing an object");
    if (text_[pos_] == '}') return close();
    while (true) {
      if (text_[pos_] != '"') return fail("key must be a string", here());
      Position at = here();
      std::string key;
      if (!string(key)) return false;
      document_.add_scalar(key, ScalarStyle::DoubleQuoted, NodeTag::None, {}, at);
      skip_white();
      if (pos_ == text_.size()) return fail_at_end("EOF while parsing an object");
      if (text_[pos_] != ':') return fail("expected `:`", here());
      ++pos_;
      skip_white();
      // open + 1 because this object now counts among the open collections.
      if (!value(open + 1)) return false;
      skip_white();
      if (pos_ == text_.size()) return fail_at_end("EOF while parsing an object");
      if (text_[pos_] == '}') return close();
      if (text_[pos_] != ',') return fail("expected `,` or `}`", here());
      ++pos_;
      skip_white();
      if (pos_ == text_.size()) return fail_at_end("EOF while parsing a value");
      if (text_[pos_] == '}') return fail("trailing comma", here());
    }
  }

  // Follows the same pattern as object: an empty array closes at once, a value is required after
  // each comma, and a ] found there is a trailing comma.
  bool array(std::uint32_t open) {
    if (open == kMaxJsonNesting) return fail("recursion limit exceeded", here());
    document_.open(NodeKind::Sequence, NodeTag::None, {}, here());
    ++pos_;
    skip_white();
    if (pos_ == text_.size()) return fail_at_end("EOF while parsing a list");
    if (text_[pos_] == ']') return close();
    while (true) {
      if (!value(open + 1)) return false;
      skip_white();
      if (pos_ == text_.size()) return fail_at_end("EOF while parsing a list");
      if (text_[pos_] == ']') return close();
      if (text_[pos_] != ',') return fail("expected `,` or `]`", here());
      ++pos_;
      skip_white();
      if (pos_ == text_.size()) return fail_at_end("EOF while parsing a value");
      if (text_[pos_] == ']') return fail("trailing comma", here());
    }
  }

  // At the closing bracket.
  bool close() {
    // The close is recorded at the bracket's own position before pos_ steps past it.
    document_.close(here());
    ++pos_;
    return true;
  }

  // A view only: the caller's text must stay alive while parse runs.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  // The byte offset where the current line starts; position_of subtracts it to get a column.
  std::size_t line_start_ = 0;
  Document document_;
};

}  // namespace

// Builds a one-shot parser as a temporary, which the rvalue-qualified parse requires, and moves
// the finished document out.
Document parse_json(std::string_view text) { return JsonParser(text).parse(); }

}  // namespace orvane::spec
