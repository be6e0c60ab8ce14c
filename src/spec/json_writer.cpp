/*
 * A streaming JSON writer. Callers emit mapping and sequence begins and ends, keys and scalars in
 * document order, and out_ receives text with two-space indentation, or none when compact_ is set.
 * levels_ records each open collection and how many entries it has, to place commas and line
 * breaks. after_key_ marks a key just written, so its value continues on the same line. Every key
 * needs exactly one value, and collections must close in reverse order; the asserts check this in
 * debug builds.
 */
#include "orvane/spec/json_writer.h"

#include <cassert>
#include <cmath>

#include "float_format.h"

namespace orvane::spec {

void JsonWriter::newline(std::size_t depth) {
  if (compact_) return;
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

// Values in a sequence each start a line; in a mapping the key has done so.
void JsonWriter::begin_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  assert(!level.mapping);
  // A comma comes before every entry except the first; the newline then indents to the new depth.
  if (level.entries++ > 0) out_ += ',';
  newline(levels_.size());
}

void JsonWriter::begin_collection(char open, bool mapping) {
  begin_value();
  out_ += open;
  levels_.push_back({mapping, 0});
}

void JsonWriter::end_collection(char close) {
  assert(!levels_.empty() && !after_key_);
  std::size_t entries = levels_.back().entries;
  levels_.pop_back();
  // A collection with no entries closes on its own line, giving {} or [].
  if (entries > 0) newline(levels_.size());
  out_ += close;
}

void JsonWriter::begin_mapping() { begin_collection('{', true); }
void JsonWriter::end_mapping() { end_collection('}'); }
void JsonWriter::begin_sequence() { begin_collection('[', false); }
void JsonWriter::end_sequence() { end_collection(']'); }

void JsonWriter::key(std::string_view name) {
  assert(!levels_.empty() && levels_.back().mapping && !after_key_);
  if (levels_.back().entries++ > 0) out_ += ',';
  newline(levels_.size());
  quote(name);
  out_ += compact_ ? ":" : ": ";
  after_key_ = true;
}

void JsonWriter::null() {
  begin_value();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  begin_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  begin_value();
  out_ += std::to_string(value);
}

void JsonWriter::signed_integer(std::int64_t value) {
  begin_value();
  out_ += std::to_string(value);
}

void JsonWriter::floating(double value) {
  // NaN and the infinities have no JSON form and are written as null.
  if (!std::isfinite(value)) return null();
  begin_value();
  out_ += format_float(value);
}

void JsonWriter::string(std::string_view text) {
  begin_value();
  quote(text);
}

void JsonWriter::quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (char c : text) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xf];
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

}  // namespace orvane::spec
