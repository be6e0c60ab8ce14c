// Description entries of the deployment routes.

#include "api_doc.h"

namespace orvane::api {
namespace {

using namespace openapi;

// The spec travels as a single string holding YAML, so the document does not describe its
// structure.
NamedSchema create_deployment_request() {
  return {"CreateDeploymentRequest",
          ObjectSchema()
              .property("spec", string_schema("Deployment specification (YAML content)"), true)
              .build("Create deployment request")};
}

// services holds only names; the details of each service come from the service routes.
NamedSchema deployment_details() {
  return {"DeploymentDetails", ObjectSchema()
                                   .property("name", string_schema("Deployment name"), true)
                                   .property("status", string_schema("Deployment status"), true)
                                   .property("services", array_schema(string_schema(), "Service names"), true)
                                   .property("created_at", string_schema("Created timestamp"), true)
                                   .property("updated_at", string_schema("Updated timestamp"), true)
                                   .build("Deployment details")};
}

// The list form: service_count replaces the services list of DeploymentDetails, and updated_at is
// absent. count_schema gets no format here, unlike the int32 and int64 counts elsewhere.
NamedSchema deployment_summary() {
  return {"DeploymentSummary", ObjectSchema()
                                   .property("name", string_schema("Deployment name"), true)
                                   .property("status", string_schema("Deployment status"), true)
                                   .property("service_count", count_schema({}, "Number of services"), true)
                                   .property("created_at", string_schema("Created timestamp"), true)
                                   .build("Deployment summary")};
}

// Shared by get and delete; its name has to match the "{name}" segment of their path.
Parameter name_parameter() { return {"name", "path", "Deployment name", true, string_schema()}; }

// Every deployment operation starts from this, so each one needs a bearer token and documents a
// 401.
Operation secured(std::string operation_id, std::string summary) {
  Operation operation;
  operation.summary = std::move(summary);
  operation.operation_id = std::move(operation_id);
  operation.security = bearer_auth_requirement();
  operation.responses["401"] = {"Unauthorized", {}, {}};
  return operation;
}

}  // namespace

std::vector<OperationEntry> deployment_operations() {
  Operation list = secured("list_deployments", "List all deployments");
  list.responses["200"] = {"List of deployments", "application/json", array_schema(reference("DeploymentSummary"))};

  Operation get = secured("get_deployment", "Get deployment details");
  get.parameters = {name_parameter()};
  get.responses["200"] = {"Deployment details", "application/json", reference("DeploymentDetails")};
  get.responses["404"] = {"Deployment not found", {}, {}};

  Operation create = secured("create_deployment", "Create a new deployment");
  create.request_body = RequestBody{{}, "application/json", {{"schema", reference("CreateDeploymentRequest")}}, true};
  // Creation answers 201 with the full DeploymentDetails, the same record that get_deployment
  // returns.
  create.responses["201"] = {"Deployment created", "application/json", reference("DeploymentDetails")};
  create.responses["400"] = {"Invalid specification", {}, {}};

  Operation remove = secured("delete_deployment", "Delete a deployment");
  remove.parameters = {name_parameter()};
  // Deletion answers 204 and has no body.
  remove.responses["204"] = {"Deployment deleted", {}, {}};
  remove.responses["404"] = {"Deployment not found", {}, {}};

  std::vector<OperationEntry> entries;
  // Two paths carry two methods each; the document keys operations by path and method, so list and
  // create share one path item, and so do get and delete.
  entries.push_back({"/api/v1/deployments", "get", "Deployments", std::move(list)});
  entries.push_back({"/api/v1/deployments/{name}", "get", "Deployments", std::move(get)});
  entries.push_back({"/api/v1/deployments", "post", "Deployments", std::move(create)});
  entries.push_back({"/api/v1/deployments/{name}", "delete", "Deployments", std::move(remove)});
  return entries;
}

std::vector<NamedSchema> deployment_schemas() {
  return {deployment_summary(), deployment_details(), create_deployment_request()};
}

}  // namespace orvane::api
