#pragma once
// The record writer: writes values by the same descriptions the record reader reads them by, so a
// record's keys and their order are spelled once, in its field table. A described record is a
// mapping of its fields in table order; a field marked kOmitEmpty is left out while its value is
// empty, a key only read is never written, and every other absent value is null. A tagged record
// is a mapping of its tag key, then its variant's fields. Enumeration values go by name, lists and
// sets as sequences, maps keyed by text in their own order. record_reader.h includes this header:
// field<> makes a writer beside each reader.

#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane/spec/json_writer.h"
#include "orvane/spec/record_reader.h"
#include "orvane/spec/value_writer.h"

namespace orvane::spec {

inline void write_value(ValueWriter& writer, const std::string& text) { writer.string(text); }
inline void write_value(ValueWriter& writer, bool value) { writer.boolean(value); }
inline void write_value(ValueWriter& writer, double value) { writer.floating(value); }

template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
void write_value(ValueWriter& writer, T value) {
  writer.unsigned_integer(value);
}

template <NamedEnum E>
void write_value(ValueWriter& writer, E value) {
  writer.string(enum_names(std::type_identity<E>{})[static_cast<std::size_t>(value)]);
}

template <class T>
void write_value(ValueWriter& writer, const std::optional<T>& value) {
  if (value) {
    write_value(writer, *value);
  } else {
    writer.null();
  }
}

namespace detail {

template <CanBeEmpty T>
bool holds_nothing(const T& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else {
    return value.empty();
  }
}

template <class Items>
void write_items(ValueWriter& writer, const Items& items) {
  writer.begin_sequence();
  for (const auto& item : items) write_value(writer, item);
  writer.end_sequence();
}

template <class Map>
void write_members(ValueWriter& writer, const Map& map) {
  writer.begin_mapping();
  for (const auto& [key, value] : map) {
    writer.key(key);
    write_value(writer, value);
  }
  writer.end_mapping();
}

template <class R>
void write_fields(ValueWriter& writer, const RecordDescription<R>& description, const R& record) {
  for (const Field<R>& f : description.fields) {
    if (f.write != nullptr) f.write(writer, f, record);
  }
}

}  // namespace detail

template <class T>
void write_value(ValueWriter& writer, const std::vector<T>& list) {
  detail::write_items(writer, list);
}
template <class T>
void write_value(ValueWriter& writer, const std::set<T>& set) {
  detail::write_items(writer, set);
}
template <class V>
void write_value(ValueWriter& writer, const std::map<std::string, V>& map) {
  detail::write_members(writer, map);
}
template <class V>
void write_value(ValueWriter& writer, const std::unordered_map<std::string, V>& map) {
  detail::write_members(writer, map);
}

template <DescribedRecord R>
void write_value(ValueWriter& writer, const R& record) {
  writer.begin_mapping();
  detail::write_fields(writer, describe(std::type_identity<R>{}), record);
  writer.end_mapping();
}

template <TaggedRecord T>
void write_value(ValueWriter& writer, const T& record) {
  const TaggedDescription<T>& description = describe(std::type_identity<T>{});
  writer.begin_mapping();
  writer.key(description.tag_key);
  writer.string(description.tag_values[record.variant.index()]);
  std::visit(
      [&](const auto& variant) {
        detail::write_fields(writer, describe(std::type_identity<std::decay_t<decltype(variant)>>{}), variant);
      },
      record.variant);
  writer.end_mapping();
}

// What field<> writes for one field: its key and value, or nothing while a kOmitEmpty value is empty.
template <class R, class T>
void write_field(ValueWriter& writer, const Field<R>& field, const T& value) {
  if constexpr (CanBeEmpty<T>) {
    if (field.presence == Presence::OmitEmpty && detail::holds_nothing(value)) return;
  }
  writer.key(field.key);
  write_value(writer, value);
}

// The value as compact JSON: no white space; only the quotation mark, the backslash and the
// control characters escaped.
template <class T>
std::string compact_json(const T& value) {
  JsonWriter writer(JsonLayout::Compact);
  write_value(writer, value);
  return writer.text();
}

}  // namespace orvane::spec
