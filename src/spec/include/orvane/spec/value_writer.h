#pragma once
// Where the record writer puts a value: a JSON text (JsonWriter) or a YAML document (YamlWriter).
// A writer serves one text on one thread.

#include <cstdint>
#include <string_view>

namespace orvane::spec {

// Builds one value in order: inside a mapping a key() goes before each value. Misuse (a value in
// a mapping without its key, an unbalanced end) is a caller's bug and asserts.
class ValueWriter {
 public:
  virtual void begin_mapping() = 0;
  virtual void end_mapping() = 0;
  virtual void begin_sequence() = 0;
  virtual void end_sequence() = 0;
  virtual void key(std::string_view name) = 0;

  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void signed_integer(std::int64_t value) = 0;
  virtual void floating(double value) = 0;
  virtual void string(std::string_view text) = 0;

 protected:
  ~ValueWriter() = default;
};

}  // namespace orvane::spec
