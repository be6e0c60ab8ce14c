#pragma once
// Reading records from JSON text: a strict JSON parser (RFC 8259; no comments, trailing commas or
// byte-order mark; UTF-8 strings) feeding the record reader, so every record with a description
// reads JSON with the same messages: "missing field `x`", "duplicate field `x`", "invalid type:
// ..., expected struct X", "invalid length N, expected struct X with M elements", "trailing
// characters", each followed by " at line L column C" (columns count bytes).
// Stateless: any number of calls may run at once on different threads.

#include <nlohmann/json_fwd.hpp>

#include <string_view>
#include <type_traits>

#include "orvane/spec/node.h"
#include "orvane/spec/record_reader.h"
#include "orvane/spec/records.h"

namespace orvane::spec {

// The JSON text as a Document: strings as double-quoted scalars, numbers, booleans and null as
// plain scalars tagged Int, Float, Bool and Null. The first syntax fault ends the document as a
// terminal error, inside the collections still open or after the root value.
Document parse_json(std::string_view text);

// The root value of the text as a free JSON value: object members in text order, whole numbers
// as unsigned (from 0) or signed (below 0) 64-bit integers, every other number (a whole one beyond
// 64 bits too) as a double. Throws ReadError (Form::Json): the first syntax fault, or "duplicate
// field `x`" at an object's repeated key, whichever comes first in the text.
nlohmann::ordered_json read_json_value(std::string_view text);

// The root value of the text read into R, by the read_value found for R: a record described by
// describe(std::type_identity<R>) reads as an object of its keys, or as an array of its values in
// declaration order. Throws ReadError (Form::Json): the first failure in text order.
template <class R>
R read_json(std::string_view text) {
  Document document = parse_json(text);
  ReadContext context(document, Conversion::Json);
  R out{};
  read_value(context, 0, out);
  if (document.ends_in_error()) context.resolve(document.last());  // trailing characters
  return out;
}

// The specification records, for records of other components that hold them.
const RecordDescription<DeploymentSpec>& describe(std::type_identity<DeploymentSpec>);
const RecordDescription<ServiceSpec>& describe(std::type_identity<ServiceSpec>);
// A JSON object of service name to service record; a name given again replaces the earlier one.
// Written by name in document order.
void read_value(ReadContext& context, NodeId node, ServiceMap& out);
void write_value(ValueWriter& writer, const ServiceMap& services);

// A deployment in its JSON form with every default filled in; no validation.
DeploymentSpec from_json_slice(std::string_view text);
// The value of a deployment's `services` key.
ServiceMap deserialize_services_json(std::string_view text);

}  // namespace orvane::spec
