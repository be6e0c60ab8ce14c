#pragma once
// Writing JSON for people: indented by two spaces per level, one entry per line, ": " after each
// key, "{}" and "[]" for empty collections, no final line feed. And the JSON form of the
// specification records. A writer serves one text on one thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/spec/records.h"

namespace orvane::spec {

// Builds one JSON value in order: inside a mapping a key() goes before each value. Misuse (a
// value in a mapping without its key, an unbalanced end) is a caller's bug and asserts.
class JsonWriter {
 public:
  void begin_mapping();
  void end_mapping();
  void begin_sequence();
  void end_sequence();
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  // The shortest form that reads back the same (2.0, 0.00001, 1e16); infinities and NaN as null.
  void floating(double value);
  // Escaped are the quote, the backslash and the bytes below 0x20; all else goes out unchanged.
  void string(std::string_view text);

  const std::string& text() const { return out_; }

 private:
  struct Level {
    bool mapping;
    std::size_t entries;
  };
  void begin_value();
  void begin_collection(char open, bool mapping);
  void end_collection(char close);
  void newline(std::size_t depth);
  void quote(std::string_view text);

  std::vector<Level> levels_;
  bool after_key_ = false;
  std::string out_;
};

// The service as a JSON object at the writer's current place, keys in declaration order.
void serialize_json(const ServiceSpec& service, JsonWriter& writer);

// The whole deployment: `version`, `deployment`, `services`; a non-finite cpu is written null.
std::string to_json_pretty(const DeploymentSpec& spec);

}  // namespace orvane::spec
