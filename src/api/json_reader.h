#pragma once
// A strict JSON reader for request bodies and token payloads: well-formedness (JsonSyntaxError)
// apart from the shape of a record (JsonShapeError), with the line and column of each failure.
// Stands in for the shared strict reader until that one is in the build; only this file and
// json_reader.cpp know how the text is parsed.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::api {

class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class JsonShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct JsonValue {
  enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // the decoded string, or the number as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;  // in document order, repeats kept
  JsonPosition end;  // just after the value (after the closing bracket of a container)
};

// One JSON value, optionally surrounded by white space. Throws JsonSyntaxError.
JsonValue parse_json(std::string_view text);

// The fields of a record, in declaration order. A record is read from an object (by name; other
// names skipped, a repeated name refused) or, when allowed, from an array (by position, with
// exactly the declared count). Absent fields are null pointers; a missing required field throws.
struct RecordField {
  std::string_view name;
  bool required = true;
};
std::vector<const JsonValue*> read_record(const JsonValue& value, std::string_view record,
                                          std::span<const RecordField> fields, bool accept_array);

// Field values. `expecting` is the type name used in the message ("u32", "a string").
std::string read_string(const JsonValue& value);
std::uint64_t read_unsigned(const JsonValue& value, std::uint64_t max, std::string_view expecting);
std::vector<std::string> read_string_list(const JsonValue& value);

}  // namespace orvane::api
