// How JSON values meet the record types where they differ from YAML's: the text of an unexpected
// value and the two spellings of an enumeration value.
#include <algorithm>

#include "float_format.h"
#include "orvane/spec/record_reader.h"
#include "scalar_forms.h"

namespace orvane::spec {

// A JSON scalar is a quoted string or carries the tag of its type, with its text in a form that
// the YAML resolution reads back (a float in its shortest form).
std::string ReadContext::unexpected_json(NodeId node) {
  switch (document_.kind(node)) {
    case NodeKind::Sequence:
      return "sequence";
    case NodeKind::Mapping:
      return "map";
    default:
      break;
  }
  Value v = classify(node);
  switch (v.kind) {
    case ValueKind::Null:
      return "null";
    case ValueKind::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case ValueKind::Unsigned:
      return integer_text(v.unsigned_value);
    case ValueKind::Signed:
      return integer_text(v.signed_value);
    case ValueKind::Float:
      return "floating point `" + format_float(v.float_value) + "`";
    default:
      return string_text(v.text);
  }
}

std::size_t ReadContext::read_enum_json(NodeId node, std::span<const std::string_view> names) {
  auto by_name = [&](NodeId at) {
    std::string_view name = document_.text(at);
    std::size_t index = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    if (index == names.size()) {
      fail_at("unknown variant `" + std::string(name) + "`, expected " + name_list(names), at);
    }
    return index;
  };
  Value v = classify(node);
  if (v.kind == ValueKind::String) return by_name(node);
  if (v.kind != ValueKind::Mapping) fail_at("expected value", node);
  // {"name": null}: one key naming the value, null under it, nothing after it.
  NodeId stop = document_.end(node);
  NodeId key = node + 1;
  if (key == stop) fail("expected value", document_.end_position(node));
  std::size_t index = by_name(resolve(key));
  NodeId value = resolve(document_.end(key));
  if (classify(value).kind != ValueKind::Null) fail_type(value, "unit");
  NodeId next = document_.end(value);
  if (next != stop) fail_at("expected value", resolve(next));
  return index;
}

}  // namespace orvane::spec
