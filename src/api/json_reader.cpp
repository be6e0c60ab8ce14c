/*
 * Parses JSON text into a JsonValue tree and reads typed fields out of that tree. A Parser walks
 * the text once, byte by byte, by recursive descent, and counts line and column so that every
 * syntax fault says where it happened. It keeps numbers as their written text and decodes strings
 * to UTF-8. The read_* functions run later on the finished tree and never see the text, so their
 * faults are placed at the end position each value recorded while it was parsed. Syntax faults
 * throw JsonSyntaxError; faults of shape or type throw JsonShapeError.
 */
#include "json_reader.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "utf8.h"

namespace orvane::api {
namespace {

// Bounds recursion and so the stack. The top-level container is depth 0, so 128 nested arrays
// parse and a 129th fails in enter().
constexpr std::size_t kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Accepts exactly one value with optional blanks around it. An empty or all-blank text fails
  // with EOF, and anything after the value, such as the 2 in "1 2", fails as trailing characters.
  JsonValue document() {
    skip_blanks();
    if (at_end()) fail("EOF while parsing a value");
    JsonValue value = parse_value(0);
    skip_blanks();
    if (!at_end()) fail_here("trailing characters");
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Every consumed byte passes through here, which keeps line and column in step with pos_. A
  // newline starts the next line at column 0; any other byte adds one. Columns count bytes, not
  // characters, so a two-byte UTF-8 letter adds two.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }

  // Reports at the current column, which is the last byte consumed. It is used where the input ran
  // out and no further byte exists to point at.
  [[noreturn]] void fail(std::string_view message) const {
    throw JsonSyntaxError(fmt::format("{} at line {} column {}", message, line_, column_));
  }
  // Reports at the offending byte itself.
  [[noreturn]] void fail_here(std::string_view message) {
    advance();
    fail(message);
  }

  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  JsonPosition position() const { return {line_, column_}; }

  // Chooses the value kind from its first byte alone. A leading '+' or '.' starts no value and
  // fails as expected value.
  JsonValue parse_value(std::size_t depth) {
    if (at_end()) fail("EOF while parsing a value");
    JsonValue value;
    switch (peek()) {
      case '{': value = parse_object(depth); break;
      case '[': value = parse_array(depth); break;
      case '"':
        value.type = JsonValue::Type::String;
        value.text = parse_string();
        break;
      case 't': value = parse_word("true", JsonValue::Type::Bool, true); break;
      case 'f': value = parse_word("false", JsonValue::Type::Bool, false); break;
      case 'n': value = parse_word("null", JsonValue::Type::Null, false); break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          value = parse_number();
        } else {
          fail_here("expected value");
        }
    }
    // Set after the value's last byte, so a later shape fault on this value points just past it.
    value.end = position();
    return value;
  }

  // Compares byte by byte. A word cut short at the end of the text, as in "tru", fails as EOF. A
  // wrong byte, as in "trux", fails as expected ident at that byte.
  JsonValue parse_word(std::string_view word, JsonValue::Type type, bool boolean) {
    for (char c : word) {
      if (at_end()) fail("EOF while parsing a value");
      if (peek() != c) fail_here("expected ident");
      advance();
    }
    JsonValue value;
    value.type = type;
    value.boolean = boolean;
    return value;
  }

  // Checks the JSON number grammar without converting. A leading 0 takes no more digits here, so
  // "01" yields the number 0 and the caller then meets the 1. A fraction and an exponent each need
  // at least one digit. The text is kept exactly as written, and readers such as read_unsigned
  // check its range.
  JsonValue parse_number() {
    const std::size_t start = pos_;
    auto digits = [this] {
      std::size_t count = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        ++count;
      }
      return count;
    };
    if (peek() == '-') advance();
    // A lone '-' at the end of the text fails here, before the digit checks.
    if (at_end()) fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
    } else if (digits() == 0) {
      fail_here("invalid number");
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (at_end()) fail("EOF while parsing a value");
      if (digits() == 0) fail_here("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end()) fail("EOF while parsing a value");
      if (digits() == 0) fail_here("invalid number");
    }
    JsonValue value;
    value.type = JsonValue::Type::Number;
    value.text = std::string(text_.substr(start, pos_ - start));
    return value;
  }

  unsigned hex4() {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = peek();
      unsigned digit;
      if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
      else fail_here("invalid escape");
      // Accumulates most significant digit first: "00e9" gives ((0*16+0)*16+14)*16+9 = 0xE9.
      code = code * 16 + digit;
      advance();
    }
    return code;
  }

  // Encodes one code point as 1 to 4 bytes. For example, 0xE9 is below 0x800, so it becomes
  // 0xC0|0x03 and 0x80|0x29, the bytes C3 A9.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // Called with the opening quote at the current position. It returns the decoded bytes and leaves
  // the position just past the closing quote. Raw bytes below 0x20 are refused and escapes are
  // decoded. All other bytes are copied one whole UTF-8 sequence at a time.
  std::string parse_string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        advance();
        if (at_end()) fail("EOF while parsing a string");
        const char e = peek();
        advance();
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            unsigned code = hex4();
            // A code unit from DC00 to DFFF on its own is refused.
            if (code >= 0xDC00 && code <= 0xDFFF) fail("lone leading surrogate in hex escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (text_.substr(pos_, 2) != "\\u") fail("unexpected end of hex escape");
              advance();
              advance();
              const unsigned low = hex4();
              if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, code);
            break;
          }
          default: fail("invalid escape");
        }
        continue;
      }
      // A zero length refuses the byte, since it starts no accepted UTF-8 sequence. Otherwise the
      // whole sequence is copied unchanged.
      const std::size_t length = utf8_sequence_length(text_.substr(pos_));
      if (length == 0) fail_here("invalid unicode code point");
      out.append(text_.substr(pos_, length));
      for (std::size_t i = 0; i < length; ++i) advance();
    }
  }

  // Consumes the opening bracket and the blanks after it, but first fails when this container
  // would go past kMaxDepth.
  void enter(std::size_t depth) {
    if (depth + 1 > kMaxDepth) fail_here("recursion limit exceeded");
    advance();
    skip_blanks();
  }

  JsonValue parse_array(std::size_t depth) {
    enter(depth);
    JsonValue value;
    value.type = JsonValue::Type::Array;
    if (!at_end() && peek() == ']') {
      advance();
      return value;
    }
    while (true) {
      // Elements sit one level deeper than their array, and that depth is what enter() checks.
      value.items.push_back(parse_value(depth + 1));
      skip_blanks();
      if (at_end()) fail("EOF while parsing a list");
      if (peek() == ']') {
        advance();
        return value;
      }
      if (peek() != ',') fail_here("expected `,` or `]`");
      advance();
      skip_blanks();
      // A ']' right after a comma is refused rather than closing the array, so [1,] fails while
      // [1] and [] pass.
      if (!at_end() && peek() == ']') fail_here("trailing comma");
    }
  }

  JsonValue parse_object(std::size_t depth) {
    enter(depth);
    JsonValue value;
    value.type = JsonValue::Type::Object;
    if (!at_end() && peek() == '}') {
      advance();
      return value;
    }
    while (true) {
      // Keys must be strings. A key repeated in the text is kept as a second member here, and only
      // read_record decides whether a repeat matters.
      if (at_end()) fail("EOF while parsing an object");
      if (peek() != '"') fail_here("key must be a string");
      std::string key = parse_string();
      skip_blanks();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() != ':') fail_here("expected `:`");
      advance();
      skip_blanks();
      JsonValue member = parse_value(depth + 1);
      value.members.emplace_back(std::move(key), std::move(member));
      skip_blanks();
      if (at_end()) fail("EOF while parsing an object");
      if (peek() == '}') {
        advance();
        return value;
      }
      if (peek() != ',') fail_here("expected `,` or `}`");
      advance();
      skip_blanks();
      // As in arrays, a '}' right after a comma fails as a trailing comma.
      if (!at_end() && peek() == '}') fail_here("trailing comma");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
};

// Takes the position from the value's recorded end, since the text is no longer at hand when
// shapes are checked.
[[noreturn]] void shape_error(std::string_view message, const JsonValue& at) {
  throw JsonShapeError(fmt::format("{} at line {} column {}", message, at.end.line, at.end.column));
}

// A number written without '.', 'e' or 'E' counts as an integer, so 1e3 is floating point even
// though its value is whole.
bool is_integer_text(const std::string& text) { return text.find_first_of(".eE") == std::string::npos; }

// How a value is named when it is not what was expected.
std::string unexpected(const JsonValue& value) {
  // Names the value found in messages such as: invalid type: string "x", expected u32. Strings are
  // shown decoded and numbers as written.
  switch (value.type) {
    case JsonValue::Type::Null: return "null";
    case JsonValue::Type::Bool: return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
    case JsonValue::Type::Number:
      if (is_integer_text(value.text)) return fmt::format("integer `{}`", value.text);
      return fmt::format("floating point `{}`", value.text);
    case JsonValue::Type::String: return fmt::format("string \"{}\"", value.text);
    case JsonValue::Type::Array: return "sequence";
    case JsonValue::Type::Object: return "map";
  }
  return "value";
}

[[noreturn]] void type_error(const JsonValue& value, std::string_view expecting) {
  shape_error(fmt::format("invalid type: {}, expected {}", unexpected(value), expecting), value);
}

}  // namespace

// Each call builds its own Parser, so calls share no state.
JsonValue parse_json(std::string_view text) { return Parser(text).document(); }

// Returns one pointer per declared field, in declaration order. The pointers point into `value`,
// so they are valid only while `value` lives.
std::vector<const JsonValue*> read_record(const JsonValue& value, std::string_view record,
                                          std::span<const RecordField> fields, bool accept_array) {
  std::vector<const JsonValue*> found(fields.size(), nullptr);
  const std::string expecting = fmt::format("struct {}", record);
  // An array gives its fields by position. With two declared fields, a one-element array fails
  // with invalid length 1 and a three-element array fails with trailing characters.
  if (value.type == JsonValue::Type::Array && accept_array) {
    if (value.items.size() < fields.size()) {
      shape_error(fmt::format("invalid length {}, expected struct {} with {} element{}", value.items.size(), record,
                              fields.size(), fields.size() == 1 ? "" : "s"),
                  value);
    }
    if (value.items.size() > fields.size()) shape_error("trailing characters", value);
    for (std::size_t i = 0; i < fields.size(); ++i) found[i] = &value.items[i];
    return found;
  }
  if (value.type != JsonValue::Type::Object) type_error(value, expecting);
  // Each member is checked against every declared field. Undeclared names are skipped, so their
  // repeats pass. A second member with a declared name is refused at that member's position.
  for (const auto& [name, member] : value.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != name) continue;
      if (found[i] != nullptr) shape_error(fmt::format("duplicate field `{}`", name), member);
      found[i] = &member;
    }
  }
  // A missing required field is reported at the end of the whole object, since no member exists to
  // point at. Optional fields that are absent stay null.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (found[i] == nullptr && fields[i].required) shape_error(fmt::format("missing field `{}`", fields[i].name), value);
  }
  return found;
}

std::string read_string(const JsonValue& value) {
  if (value.type != JsonValue::Type::String) type_error(value, "a string");
  return value.text;
}

// Accepts only integer text, and reads -0 as 0. Other negative values, text too large for 64 bits
// (from_chars then reports an error) and values above `max` are invalid values. For example, with
// a max of 4294967295, the value 4294967296 is refused.
std::uint64_t read_unsigned(const JsonValue& value, std::uint64_t max, std::string_view expecting) {
  if (value.type != JsonValue::Type::Number) type_error(value, expecting);
  if (!is_integer_text(value.text)) type_error(value, expecting);
  if (value.text.front() == '-') {
    // "-0" is the integer 0.
    if (value.text.find_first_not_of("-0") == std::string::npos) return 0;
    shape_error(fmt::format("invalid value: integer `{}`, expected {}", value.text, expecting), value);
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
  if (ec != std::errc() || number > max) {
    shape_error(fmt::format("invalid value: integer `{}`, expected {}", value.text, expecting), value);
  }
  return number;
}

// Every element must be a string. The first one that is not throws, with that element's position.
std::vector<std::string> read_string_list(const JsonValue& value) {
  if (value.type != JsonValue::Type::Array) type_error(value, "a sequence");
  std::vector<std::string> items;
  items.reserve(value.items.size());
  for (const JsonValue& item : value.items) items.push_back(read_string(item));
  return items;
}

}  // namespace orvane::api
