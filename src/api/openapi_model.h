#pragma once
// A small model of an OpenAPI 3.1 document over ordered JSON. Each builder writes its keys in
// the one order clients see; the maps that the document keeps sorted (paths, schemas,
// properties, responses, security schemes) are std::maps, so their order needs no care.
// Values only: copies share nothing.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::api::openapi {

using Json = nlohmann::ordered_json;

// Property and parameter schemas. A `nullable` one has the type list [type, "null"].
Json string_schema(std::string_view description = {}, bool nullable = false);
Json boolean_schema(std::string_view description = {});
// An integer with "minimum" 0; format "int32", "int64" or empty for none.
Json count_schema(std::string_view format, std::string_view description = {}, bool nullable = false);
Json double_schema(std::string_view description, bool nullable = false);
Json array_schema(Json items, std::string_view description = {});
// An object whose member names and values are texts.
Json string_map_schema(std::string_view description);
// "#/components/schemas/<name>", with the description beside it when there is one.
Json reference(std::string_view schema_name, std::string_view description = {});

// A record: "type" "object", its description, the required fields in field order (no key when
// none is), the properties sorted by name.
class ObjectSchema {
 public:
  ObjectSchema& property(std::string name, Json schema, bool required);
  Json build(std::string_view description) const;

 private:
  std::vector<std::string> required_;
  std::map<std::string, Json> properties_;
};

// A named schema that an operation or a record brings into the components.
struct NamedSchema {
  std::string name;
  Json schema;
};

struct Parameter {
  std::string name;
  std::string in;  // "path" or "query"
  std::string description;
  bool required = false;
  Json schema;
};

struct RequestBody {
  std::string description;  // empty: no key
  std::string media_type;
  Json media;               // the media type's object, such as {"schema": ...}
  std::optional<bool> required;
};

struct Response {
  std::string description;
  std::string media_type;  // empty: no content
  Json schema;
};

struct Operation {
  std::vector<std::string> tags;
  std::string summary;
  std::string description;  // empty: no key
  std::string operation_id;
  std::vector<Parameter> parameters;
  std::optional<RequestBody> request_body;
  std::map<std::string, Response> responses;  // by status text
  std::vector<std::string> security;          // scheme names, each with no scopes

  Json to_json() const;
};

class Document {
 public:
  Document(Json info, std::vector<Json> tags) : info_(std::move(info)), tags_(std::move(tags)) {}

  // An operation for a method a path already has is dropped: the first one stays.
  void add_operation(std::string path, std::string method, Operation operation);
  // A name added twice keeps the later schema.
  void add_schema(NamedSchema schema);
  void add_security_scheme(std::string name, Json scheme);

  std::string to_json_text() const;  // compact

 private:
  Json info_;
  std::vector<Json> tags_;
  std::map<std::string, std::vector<std::pair<std::string, Operation>>> paths_;
  std::map<std::string, Json> schemas_;
  std::map<std::string, Json> security_schemes_;
};

}  // namespace orvane::api::openapi
