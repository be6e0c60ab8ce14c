/*
 * Converts a parsed JSON document into an nlohmann ordered_json tree, keeping member order and
 * rejecting duplicate keys. It also offers typed entry points that read deployment and service
 * records from JSON text. read_json_value parses with parse_json and walks from node 0 through a
 * ReadContext in Json conversion. It then raises any fault recorded after the value.
 */
#include "orvane/spec/json_reader.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "spec_readers.h"

namespace orvane::spec {
namespace {

using nlohmann::ordered_json;

// Node ids are walked by subtree. A sequence's first child is node + 1, and each next child starts
// at the end of the one before. Scalars go through classify, so the Null, Bool, Int and Float tags
// set by the parser choose the JSON type, and quoted text stays a string.
ordered_json value_of(ReadContext& context, NodeId node) {
  node = context.resolve(node);
  const Document& document = context.document();
  switch (document.kind(node)) {
    case NodeKind::Sequence: {
      ordered_json array = ordered_json::array();
      for (NodeId element = node + 1; element < document.end(node); element = document.end(element)) {
        array.push_back(value_of(context, element));
      }
      return array;
    }
    case NodeKind::Mapping: {
      ordered_json object = ordered_json::object();
      // Appended directly: the ordered map's own insertion searches every member, which a large
      // object from a remote peer would turn quadratic.
      auto& members = object.get_ref<ordered_json::object_t&>();
      std::unordered_set<std::string_view> seen;
      context.each_pair(node, [&](NodeId key, NodeId value) {
        key = context.resolve(key);
        std::string_view name = document.text(key);
        // seen holds views into the document's key text. A second occurrence of a key throws
        // through context.fail at that repeated key.
        if (!seen.insert(name).second) {
          context.fail("duplicate field `" + std::string(name) + "`", document.position(key));
        }
        members.emplace_back(std::string(name), value_of(context, value));
      });
      return object;
    }
    default:
      break;
  }
  Value v = context.classify(node);
  switch (v.kind) {
    case ValueKind::Null:
      return nullptr;
    case ValueKind::Bool:
      return v.boolean;
    case ValueKind::Unsigned:
      return v.unsigned_value;
    case ValueKind::Signed:
      return v.signed_value;
    case ValueKind::Float:
      return v.float_value;
    default:
      return std::string(v.text);
  }
}

}  // namespace

ordered_json read_json_value(std::string_view text) {
  Document document = parse_json(text);
  ReadContext context(document, Conversion::Json);
  ordered_json value = value_of(context, 0);
  // resolve raises an Error node as a ReadError, so a fault recorded after the value, such as
  // trailing characters, throws here.
  if (document.ends_in_error()) context.resolve(document.last());  // trailing characters
  return value;
}

DeploymentSpec from_json_slice(std::string_view text) { return read_json<DeploymentSpec>(text); }

ServiceMap deserialize_services_json(std::string_view text) { return read_json<ServiceMap>(text); }

}  // namespace orvane::spec
