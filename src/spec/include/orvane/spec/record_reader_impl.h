#pragma once
// Template bodies of record_reader.h; include that header, not this one.

#include <algorithm>
#include <array>
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane::spec {

template <class F>
void ReadContext::each_pair(NodeId mapping, F&& f) {
  NodeId stop = document_.end(mapping);
  for (NodeId key = mapping + 1; key < stop;) {
    NodeId value = document_.end(key);
    // Only a syntax error can break a pair off inside its key ("{[1"): that terminal error stands
    // in for the value, so the pair fails at its key, or else with the error, in text order.
    if (value >= stop) {
      assert(document_.ends_in_error());
      value = document_.last();
    }
    f(key, value);
    key = document_.end(value);
  }
}

template <class F>
void ReadContext::each_element(NodeId sequence, F&& f) {
  NodeId stop = document_.end(sequence);
  std::size_t index = 0;
  for (NodeId element = sequence + 1; element < stop; element = document_.end(element), ++index) {
    PathScope path(*this, index);
    f(index, element);
  }
}

namespace detail {

// A record key: its name, or a field position (keys by position exist in the buffered reading).
struct KeyRef {
  std::string_view name;
  std::optional<std::uint64_t> position;
  Position at;
};
KeyRef read_key(ReadContext& context, NodeId key);
[[noreturn]] void fail_unknown_field(ReadContext& context, const KeyRef& key, std::span<const std::string_view> names);
[[noreturn]] void fail_field_index(ReadContext& context, const KeyRef& key, std::size_t field_count);
[[noreturn]] void fail_too_short(ReadContext& context, std::size_t index, std::string_view expecting,
                                 std::size_t field_count, Position at);
[[noreturn]] void fail_too_long(ReadContext& context, std::size_t total, std::size_t field_count, Position at);

template <class R>
std::vector<std::string_view> field_names(const RecordDescription<R>& description) {
  std::vector<std::string_view> names;
  for (const Field<R>& f : description.fields) names.push_back(f.key);
  return names;
}

template <class R>
void check_required(ReadContext& context, const RecordDescription<R>& description, std::uint64_t seen, Position at) {
  for (std::size_t i = 0; i < description.fields.size(); ++i) {
    if (description.fields[i].required() && !(seen >> i & 1)) {
      context.fail("missing field `" + std::string(description.fields[i].key) + "`", at);
    }
  }
}

// Reads the record's fields from (key, value) pairs; each_pair(f) calls f for every pair.
template <class R, class EachPair>
void read_fields(ReadContext& context, const RecordDescription<R>& description, R& out, EachPair&& each_pair,
                 Position at) {
  assert(description.fields.size() <= 64);
  std::uint64_t seen = 0;
  each_pair([&](NodeId key, NodeId value) {
    KeyRef k = read_key(context, key);
    std::size_t index = description.fields.size();
    if (k.position) {
      if (*k.position < description.fields.size()) {
        index = static_cast<std::size_t>(*k.position);
      } else if (description.other_keys == OtherKeys::Ignore) {
        return;
      } else {
        fail_field_index(context, k, description.fields.size());
      }
    } else {
      for (std::size_t i = 0; i < description.fields.size(); ++i) {
        if (description.fields[i].key == k.name) {
          index = i;
          break;
        }
      }
      if (index == description.fields.size()) {
        if (description.other_keys == OtherKeys::Ignore) return;
        fail_unknown_field(context, k, field_names(description));
      }
    }
    const Field<R>& f = description.fields[index];
    if (seen >> index & 1) {
      context.fail("duplicate field `" + std::string(f.key) + "`", context.json() ? k.at : at);
    }
    seen |= std::uint64_t{1} << index;
    ReadContext::PathScope path(context, f.key);
    f.read(context, value, out);
  });
  check_required(context, description, seen, at);
}

// The sequence form: element i is the value of the i-th field.
template <class R>
void read_elements(ReadContext& context, const RecordDescription<R>& description, R& out,
                   std::span<const NodeId> elements, Position at) {
  std::size_t count = description.fields.size();
  std::size_t used = std::min(count, elements.size());
  for (std::size_t i = 0; i < used; ++i) {
    ReadContext::PathScope path(context, i);
    description.fields[i].read(context, elements[i], out);
  }
  for (std::size_t i = used; i < count; ++i) {
    if (description.fields[i].required()) fail_too_short(context, i, description.expecting, count, at);
  }
  if (elements.size() <= count) return;
  if (context.conversion() == Conversion::Json) {
    context.fail_at("trailing characters", elements[count]);
  }
  fail_too_long(context, elements.size(), count, at);
}

}  // namespace detail

template <class R>
void read_record(ReadContext& context, NodeId node, const RecordDescription<R>& description, R& out) {
  node = context.resolve(node);
  const Document& document = context.document();
  switch (document.kind(node)) {
    case NodeKind::Mapping: {
      ReadContext::NestScope nest(context, node);
      // JSON reports a missing key at the closing brace, once every key was seen.
      Position at = context.json() ? document.end_position(node) : document.position(node);
      detail::read_fields(context, description, out, [&](auto&& f) { context.each_pair(node, f); }, at);
      return;
    }
    case NodeKind::Sequence:
      if (context.conversion() != Conversion::Loose) {
        ReadContext::NestScope nest(context, node);
        std::vector<NodeId> elements;
        for (NodeId e = node + 1; e < document.end(node); e = document.end(e)) {
          context.resolve(e);  // a syntax error inside the array comes before its length
          elements.push_back(e);
        }
        Position at = context.json() ? document.end_position(node) : document.position(node);
        detail::read_elements(context, description, out, elements, at);
        return;
      }
      break;
    case NodeKind::Scalar:
      if (context.conversion() == Conversion::Loose && context.is_empty_value(node)) {
        detail::check_required(context, description, 0, document.position(node));
        return;
      }
      break;
    default:
      break;
  }
  context.fail_type(node, description.expecting);
}

namespace detail {

// Reads the variant V of T (stored in T::variant) from a tagged record's buffer.
template <class T, class V>
void read_variant(ReadContext& context, const ReadContext::TaggedBuffer& buffer, T& out) {
  const RecordDescription<V>& description = describe(std::type_identity<V>{});
  V value;
  if (buffer.sequence_form) {
    read_elements(context, description, value, buffer.items, {});
  } else if (!description.fields.empty() || description.other_keys == OtherKeys::Refuse) {
    // A variant without fields passes over every other key unread.
    read_fields(
        context, description, value,
        [&](auto&& f) {
          for (std::size_t i = 0; i + 1 < buffer.items.size(); i += 2) f(buffer.items[i], buffer.items[i + 1]);
        },
        {});
  }
  out.variant = std::move(value);
}

template <class T>
using VariantReader = void (*)(ReadContext&, const ReadContext::TaggedBuffer&, T&);

template <class T, std::size_t... I>
constexpr std::array<VariantReader<T>, sizeof...(I)> variant_readers(std::index_sequence<I...>) {
  return {&read_variant<T, std::variant_alternative_t<I, decltype(T::variant)>>...};
}

}  // namespace detail

template <class T>
void read_tagged(ReadContext& context, NodeId node, const TaggedDescription<T>& description, T& out) {
  static constexpr auto readers =
      detail::variant_readers<T>(std::make_index_sequence<std::variant_size_v<decltype(T::variant)>>{});
  assert(description.tag_values.size() == readers.size());
  // Resolved once: each resolution of an alias is charged against the repetition budget.
  const NodeId tagged = context.resolve(node);
  ReadContext::TaggedBuffer buffer;
  std::size_t variant =
      context.read_tag(tagged, description.expecting, description.tag_key, description.tag_values, buffer);
  ReadContext::BufferedScope scope(context, tagged);
  readers[variant](context, buffer, out);
}

}  // namespace orvane::spec
