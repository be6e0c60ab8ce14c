#pragma once
// The API's description document, an OpenAPI 3.1 document of every operation and record of
// the API, including the build operations that this server announces but does not serve.
// Fixed content: built from nothing but the entries below, the same every time.

#include <string_view>
#include <vector>

#include "openapi_model.h"

namespace orvane::api {

using OpenApiDocument = openapi::Document;

struct ApiDoc {
  // Cannot fail. Built once per router; serialise it once too.
  static OpenApiDocument openapi();
};

// Declares the bearer scheme that the secured operations name; a scheme of that name is replaced.
struct SecurityAddon {
  static void modify(OpenApiDocument& document);
};

// One operation with where it is filed.
struct OperationEntry {
  std::string_view path;
  std::string_view method;  // lower case, as the path item keys it
  std::string_view tag;
  openapi::Operation operation;
};

// The requirement of the operations that need a bearer token.
std::vector<std::string> bearer_auth_requirement();

// The entries by area, each list in the order the document frame takes them; the schemas of an
// area are every record its operations name, and the records none does (such as BuildRequest).
std::vector<OperationEntry> health_operations();
std::vector<openapi::NamedSchema> health_schemas();
std::vector<OperationEntry> deployment_operations();
std::vector<openapi::NamedSchema> deployment_schemas();
std::vector<OperationEntry> service_operations();
std::vector<openapi::NamedSchema> service_schemas();
std::vector<OperationEntry> build_operations();
std::vector<openapi::NamedSchema> build_schemas();

}  // namespace orvane::api
