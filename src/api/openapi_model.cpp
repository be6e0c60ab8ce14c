/*
 * Builds the JSON pieces of an OpenAPI 3.1 document. Free functions make leaf schemas,
 * ObjectSchema gathers properties into an object schema, Operation turns itself into an operation
 * object, and Document collects operations, component schemas and security schemes and writes them
 * out as one compact text. The order of keys follows the order in which each builder inserts them
 * into the ordered JSON. Operations under one path are kept in a fixed method order, whatever
 * order they were added in.
 */
#include "openapi_model.h"

#include <algorithm>
#include <array>

namespace orvane::api::openapi {
namespace {

// Returns a bare JSON string when not nullable and a two-element array when nullable, so every
// caller can put the result under "type" unchanged.
Json type_of(std::string_view type, bool nullable) {
  if (nullable) return Json::array({type, "null"});
  return type;
}

// An empty description adds no key, so a schema built without one carries only its other keys.
void describe(Json& schema, std::string_view description) {
  if (!description.empty()) schema["description"] = description;
}

// Path item methods in the order a path item writes them.
constexpr std::array<std::string_view, 8> kMethodOrder = {"get", "put", "post", "delete",
                                                          "options", "head", "patch", "trace"};

// The result is the method's index in kMethodOrder, e.g. "get" gives 0 and "trace" gives 7; a
// method not in the list gets 8, the array's size, so it sorts after every listed one.
std::size_t method_rank(std::string_view method) {
  return static_cast<std::size_t>(std::find(kMethodOrder.begin(), kMethodOrder.end(), method) - kMethodOrder.begin());
}

}  // namespace

Json string_schema(std::string_view description, bool nullable) {
  Json schema = {{"type", type_of("string", nullable)}};
  describe(schema, description);
  return schema;
}

Json boolean_schema(std::string_view description) {
  Json schema = {{"type", "boolean"}};
  describe(schema, description);
  return schema;
}

// Keys come out as type, format, description, minimum, because "minimum" is written last; an empty
// format writes no key.
Json count_schema(std::string_view format, std::string_view description, bool nullable) {
  Json schema = {{"type", type_of("integer", nullable)}};
  if (!format.empty()) schema["format"] = format;
  describe(schema, description);
  schema["minimum"] = 0;
  return schema;
}

Json double_schema(std::string_view description, bool nullable) {
  Json schema = {{"type", type_of("number", nullable)}, {"format", "double"}};
  describe(schema, description);
  return schema;
}

Json array_schema(Json items, std::string_view description) {
  Json schema = {{"type", "array"}, {"items", std::move(items)}};
  describe(schema, description);
  return schema;
}

// The description, when given, comes before the two string schemas that constrain the values and
// the member names.
Json string_map_schema(std::string_view description) {
  Json schema = {{"type", "object"}};
  describe(schema, description);
  schema["additionalProperties"] = string_schema();
  schema["propertyNames"] = string_schema();
  return schema;
}

// The name is appended unchanged, so it must equal a name passed to Document::add_schema for the
// pointer to land on that schema.
Json reference(std::string_view schema_name, std::string_view description) {
  Json schema = {{"$ref", "#/components/schemas/" + std::string(schema_name)}};
  describe(schema, description);
  return schema;
}

// Adding a property again replaces its schema, while a required name is appended to required_ in
// call order on each call; returns *this so that calls can be chained.
ObjectSchema& ObjectSchema::property(std::string name, Json schema, bool required) {
  if (required) required_.push_back(name);
  properties_.insert_or_assign(std::move(name), std::move(schema));
  return *this;
}

// Properties are copied out of the map and so come out sorted by name, while "required" keeps call
// order; "properties" is always written, as {} when there are none.
Json ObjectSchema::build(std::string_view description) const {
  Json schema = {{"type", "object"}};
  describe(schema, description);
  if (!required_.empty()) schema["required"] = required_;
  Json properties = Json::object();
  for (const auto& [name, property] : properties_) properties[name] = property;
  schema["properties"] = std::move(properties);
  return schema;
}

// Keys are written as tags, summary, description, operationId, parameters, requestBody, responses,
// security; summary, operationId and responses are always present, and the others are left out
// when empty or unset.
Json Operation::to_json() const {
  Json out = Json::object();
  if (!tags.empty()) out["tags"] = tags;
  out["summary"] = summary;
  if (!description.empty()) out["description"] = description;
  out["operationId"] = operation_id;
  if (!parameters.empty()) {
    Json list = Json::array();
    for (const Parameter& p : parameters) {
      // Each parameter writes all five keys, including an empty description and a false
      // "required".
      list.push_back({{"name", p.name}, {"in", p.in}, {"description", p.description}, {"required", p.required},
                      {"schema", p.schema}});
    }
    out["parameters"] = std::move(list);
  }
  if (request_body) {
    Json body = Json::object();
    if (!request_body->description.empty()) body["description"] = request_body->description;
    body["content"] = {{request_body->media_type, request_body->media}};
    // An unset optional writes no "required" key, which is not the same as writing false.
    if (request_body->required) body["required"] = *request_body->required;
    out["requestBody"] = std::move(body);
  }
  Json reply_map = Json::object();
  for (const auto& [status, response] : responses) {
    Json reply = {{"description", response.description}};
    // Only a schema is placed under the media type here, whereas the request body takes a whole
    // media object.
    if (!response.media_type.empty()) reply["content"] = {{response.media_type, {{"schema", response.schema}}}};
    reply_map[status] = std::move(reply);
  }
  out["responses"] = std::move(reply_map);
  if (!security.empty()) {
    Json requirements = Json::array();
    // Each scheme becomes its own requirement object with an empty scope list, {name: []}, so
    // under OpenAPI any one of the listed schemes satisfies the operation.
    for (const std::string& scheme : security) requirements.push_back({{scheme, Json::array()}});
    out["security"] = std::move(requirements);
  }
  return out;
}

// Finds or creates the path's list and ignores a method that is already present, so the first
// operation wins. After appending, a stable sort by method_rank restores the fixed order: adding
// post and then get gives [get, post], and unlisted methods stay at the end in insertion order.
void Document::add_operation(std::string path, std::string method, Operation operation) {
  auto& item = paths_[std::move(path)];
  const bool present = std::any_of(item.begin(), item.end(), [&](const auto& entry) { return entry.first == method; });
  if (present) return;
  item.emplace_back(std::move(method), std::move(operation));
  std::stable_sort(item.begin(), item.end(),
                   [](const auto& a, const auto& b) { return method_rank(a.first) < method_rank(b.first); });
}

void Document::add_schema(NamedSchema schema) { schemas_.insert_or_assign(std::move(schema.name), std::move(schema.schema)); }

void Document::add_security_scheme(std::string name, Json scheme) {
  security_schemes_.insert_or_assign(std::move(name), std::move(scheme));
}

// Builds the top-level object in the order openapi, info, paths, components, tags. "components"
// always has a "schemas" key, even when it is empty, while "securitySchemes" appears only once a
// scheme was added.
std::string Document::to_json_text() const {
  Json paths = Json::object();
  for (const auto& [path, operations] : paths_) {
    Json item = Json::object();
    for (const auto& [method, operation] : operations) item[method] = operation.to_json();
    paths[path] = std::move(item);
  }
  Json schemas = Json::object();
  for (const auto& [name, schema] : schemas_) schemas[name] = schema;
  Json components = {{"schemas", std::move(schemas)}};
  if (!security_schemes_.empty()) {
    Json schemes = Json::object();
    for (const auto& [name, scheme] : security_schemes_) schemes[name] = scheme;
    components["securitySchemes"] = std::move(schemes);
  }
  const Json document = {{"openapi", "3.1.0"},
                         {"info", info_},
                         {"paths", std::move(paths)},
                         {"components", std::move(components)},
                         {"tags", tags_}};
  // dump() with no indent argument gives the compact single-line text.
  return document.dump();
}

}  // namespace orvane::api::openapi
