#pragma once
// A record read from JSON text with the shared strict reader, keeping apart text that is not
// JSON at all from JSON of the wrong shape (request bodies answer them with different statuses).

#include <stdexcept>
#include <string>
#include <string_view>

#include "orvane/spec/json_reader.h"
#include "orvane/spec/read_error.h"

namespace orvane::api {

// Both carry the reader's text ("missing field `x` at line 1 column 2").
class JsonRecordError : public std::runtime_error {
 public:
  explicit JsonRecordError(const std::string& text) : std::runtime_error(text), text_(text) {}
  // what() in full: what() itself ends at a NUL byte, which outside text may hold.
  const std::string& text() const noexcept { return text_; }
 private:
  std::string text_;
};
class JsonSyntaxError : public JsonRecordError {
 public:
  using JsonRecordError::JsonRecordError;
};
class JsonShapeError : public JsonRecordError {
 public:
  using JsonRecordError::JsonRecordError;
};

// R is read by its describe(std::type_identity<R>). With objects_only, an array is refused
// instead of being read by position.
template <class R>
R read_json_record(std::string_view text, bool objects_only = false) {
  const spec::Document document = spec::parse_json(text);
  spec::ReadContext context(document, spec::Conversion::Json);
  try {
    // Well-formedness first: a fault late in the text outranks a misfit early in it.
    if (document.ends_in_error()) context.resolve(document.last());
  } catch (const spec::ReadError& e) {
    throw JsonSyntaxError(e.text());
  }
  try {
    if (objects_only && document.kind(context.resolve(0)) != spec::NodeKind::Mapping) {
      context.fail_type(0, describe(std::type_identity<R>{}).expecting);
    }
    R out{};
    spec::read_value(context, 0, out);
    return out;
  } catch (const spec::ReadError& e) {
    throw JsonShapeError(e.text());
  }
}

}  // namespace orvane::api
