// Init steps and their free-form parameter values.
#include <cmath>

#include "scalar_forms.h"
#include "spec_readers.h"

namespace orvane::spec {
namespace {

// Returns an unsigned value when the form fits 64 unsigned bits, and a signed one when it fits as
// a negative 64-bit integer. Otherwise fail_at throws, so control never leaves the end of the
// function. The magnitude is negated as __int128 before narrowing, so a magnitude of 2^63 negates
// without 64-bit overflow.
ParamValue number(const IntegerForm& form, ReadContext& context, NodeId node) {
  if (fits_u64(form)) return {static_cast<std::uint64_t>(form.magnitude)};
  if (fits_negative_i64(form)) return {static_cast<std::int64_t>(-static_cast<__int128>(form.magnitude))};
  context.fail_at("JSON number out of range", node);
}

// Infinities and not-a-number have no place among parameter values: they read as null.
ParamValue finite(double value) {
  if (!std::isfinite(value)) return {};
  return {value};
}

ParamValue read_param(ReadContext& context, NodeId node);

// An explicit tag decides the type, and the text must match it or fail_value throws, so a failed
// case never runs on into the next one. Untagged quoted scalars stay strings. Untagged plain
// scalars are tried in the order null, boolean, integer, float, then string. So a plain true reads
// as a boolean while a quoted "true" stays a string.
ParamValue read_scalar_param(ReadContext& context, NodeId node) {
  const Document& document = context.document();
  std::string_view text = document.text(node);
  switch (document.tag(node)) {
    case NodeTag::Null:
      if (!is_null_word(text)) context.fail_value(string_text(text), "null", node);
      return {};
    case NodeTag::Bool:
      if (auto b = boolean_word(text)) return {*b};
      context.fail_value(string_text(text), "a boolean", node);
    case NodeTag::Int:
      if (auto i = integer_form(text)) return number(*i, context, node);
      context.fail_value(string_text(text), "an integer", node);
    case NodeTag::Float:
      if (auto f = number_form(text)) return finite(*f);
      context.fail_value(string_text(text), "a float", node);
    case NodeTag::Other:
      return {std::string(text)};
    // Untagged scalars, and any tag not listed above, go through the resolution below.
    default:
      break;
  }
  if (document.style(node) != ScalarStyle::Plain) return {std::string(text)};
  if (text.empty() || is_null_word(text)) return {};
  if (auto b = boolean_word(text)) return {*b};
  if (auto i = integer_form(text)) return number(*i, context, node);
  if (auto f = number_form(text)) return finite(*f);
  return {std::string(text)};
}

// Reads any node as a free-form value. Aliases are resolved first. Sequences become lists and
// mappings become maps, recursing under a NestScope that bounds the depth. Scalars go to
// read_scalar_param. A local tag is refused at every level of the tree, not only at the top.
ParamValue read_param(ReadContext& context, NodeId node) {
  node = context.resolve(node);
  const Document& document = context.document();
  if (document.tag(node) == NodeTag::Local) context.fail_at("invalid type: enum, expected any valid JSON value", node);
  switch (document.kind(node)) {
    case NodeKind::Sequence: {
      ReadContext::NestScope nest(context, node);
      ParamValue::List list;
      context.each_element(node, [&](std::size_t, NodeId element) { list.push_back(read_param(context, element)); });
      return {std::move(list)};
    }
    case NodeKind::Mapping: {
      ReadContext::NestScope nest(context, node);
      ParamValue::Map map;
      bool first = true;
      context.each_pair(node, [&](NodeId key, NodeId value) {
        NodeId k = context.resolve(key);
        // Keys must be scalars. The first key's fault expects "a string key" and later ones expect
        // "a string".
        if (document.kind(k) != NodeKind::Scalar) context.fail_type(k, first ? "a string key" : "a string");
        first = false;
        std::string_view name = document.text(k);
        ReadContext::PathScope path(context, name);
        // The PathScope puts the key into any error path raised while its value is read.
        // insert_or_assign makes a repeated key keep its last value.
        map.insert_or_assign(std::string(name), read_param(context, value));
      });
      return {std::move(map)};
    }
    default:
      return read_scalar_param(context, node);
  }
}

}  // namespace

// The single field, steps, is listed without kRequired. The table is a function-local static, so
// one description is shared by every read.
const RecordDescription<InitSpec>& describe(std::type_identity<InitSpec>) {
  static constexpr Field<InitSpec> fields[] = {field<&InitSpec::steps>("steps")};
  static constexpr RecordDescription<InitSpec> description{"struct InitSpec", fields};
  return description;
}

// Only id and uses carry kRequired; with, retry, timeout and on_failure may be left out.
const RecordDescription<InitStep>& describe(std::type_identity<InitStep>) {
  static constexpr Field<InitStep> fields[] = {
      field<&InitStep::id>("id", kRequired),
      field<&InitStep::uses>("uses", kRequired),
      field<&InitStep::with>("with"),
      field<&InitStep::retry>("retry"),
      field<&InitStep::timeout>("timeout"),
      field<&InitStep::on_failure>("on_failure"),
  };
  static constexpr RecordDescription<InitStep> description{"struct InitStep", fields};
  return description;
}

// The map is cleared first, so earlier contents never survive a read. Every key must read as text
// through read_text, and every value goes through read_param.
void read_value(ReadContext& context, NodeId node, std::unordered_map<std::string, ParamValue>& out) {
  node = context.resolve(node);
  const Document& document = context.document();
  out.clear();
  if (document.kind(node) == NodeKind::Mapping) {  // a tag on the mapping itself is ignored
    ReadContext::NestScope nest(context, node);
    context.each_pair(node, [&](NodeId key, NodeId value) {
      std::string_view name = context.read_text(key);
      ReadContext::PathScope path(context, name);
      out.insert_or_assign(std::string(name), read_param(context, value));
    });
    return;
  }
  // Under loose conversion an empty plain scalar reads as an empty map. Every other non-mapping
  // throws with the expectation "a map".
  if (context.conversion() == Conversion::Loose && context.is_empty_value(node)) return;
  context.fail_type(node, "a map");
}

}  // namespace orvane::spec
