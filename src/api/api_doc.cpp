/*
 * Assembles the API description document. It starts with the info object and the tag list, then
 * adds the operation entries of the health, deployment, service and build areas in that order,
 * each filed under its entry's path, method and tag. Next come the schemas of every area, and last
 * the bearer security scheme. Each call builds a fresh document from the same fixed entries.
 */
#include "api_doc.h"

#include "orvane/core/version.h"

namespace orvane::api {
namespace {

// Deployment-specific values of the info object.
constexpr std::string_view kSourceRepository = "https://git.orvane.example/orvane";
constexpr std::string_view kLicence = "Apache-2.0";

openapi::Json info() {
  return {{"title", "Orvane API"},
          {"description", "Container orchestration API for Orvane"},
          {"contact", {{"name", "Orvane"}, {"url", kSourceRepository}}},
          {"license", {{"name", kLicence}}},
          {"version", core::kVersion}};
}

std::vector<openapi::Json> tags() {
  return {{{"name", "Health"}, {"description", "Health check endpoints"}},
          {{"name", "Authentication"}, {"description", "Authentication endpoints"}},
          {{"name", "Deployments"}, {"description", "Deployment management"}},
          {{"name", "Services"}, {"description", "Service management"}},
          {{"name", "Build"}, {"description", "Container image building"}}};
}

// Moves each element of the list, taken by value, onto the end of the other.
template <class T>
void append(std::vector<T>& to, std::vector<T> from) {
  for (T& item : from) to.push_back(std::move(item));
}

}  // namespace

// This name has to stay equal to the scheme name that SecurityAddon::modify registers.
std::vector<std::string> bearer_auth_requirement() { return {"bearer_auth"}; }

OpenApiDocument ApiDoc::openapi() {
  OpenApiDocument document(info(), tags());
  std::vector<OperationEntry> operations = health_operations();
  append(operations, deployment_operations());
  append(operations, service_operations());
  append(operations, build_operations());

  for (OperationEntry& entry : operations) {
    // The area builders leave tags empty, so each operation takes its tag from its entry here.
    entry.operation.tags.emplace_back(entry.tag);
    document.add_operation(std::string(entry.path), std::string(entry.method), std::move(entry.operation));
  }
  std::vector<openapi::NamedSchema> schemas = health_schemas();
  append(schemas, deployment_schemas());
  append(schemas, service_schemas());
  append(schemas, build_schemas());
  for (openapi::NamedSchema& schema : schemas) document.add_schema(std::move(schema));

  SecurityAddon::modify(document);
  return document;
}

void SecurityAddon::modify(OpenApiDocument& document) {
  document.add_security_scheme("bearer_auth", {{"type", "http"}, {"scheme", "bearer"}, {"bearerFormat", "JWT"}});
}

}  // namespace orvane::api
