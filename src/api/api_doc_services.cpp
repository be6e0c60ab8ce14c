// Description entries of the service routes.

#include "api_doc.h"

namespace orvane::api {
namespace {

using namespace openapi;

// The body of the scale operation; replicas is an int32 target.
NamedSchema scale_request() {
  return {"ScaleRequest",
          ObjectSchema().property("replicas", count_schema("int32", "Target replica count"), true).build("Scale request")};
}

// The five fields that ServiceSummary and ServiceDetails share.
ObjectSchema service_fields() {
  ObjectSchema schema;
  schema.property("name", string_schema("Service name"), true)
      .property("deployment", string_schema("Deployment name"), true)
      .property("status", string_schema("Service status"), true)
      .property("replicas", count_schema("int32", "Current replica count"), true)
      .property("desired_replicas", count_schema("int32", "Desired replica count"), true);
  // The schema is returned unbuilt, so service_details can add endpoints and metrics before
  // calling build, while service_summary builds the five fields as they are.
  return schema;
}

NamedSchema service_summary() { return {"ServiceSummary", service_fields().build("Service summary")}; }

NamedSchema service_endpoint() {
  return {"ServiceEndpoint", ObjectSchema()
                                 .property("name", string_schema("Endpoint name"), true)
                                 .property("protocol", string_schema("Protocol"), true)
                                 .property("port", count_schema("int32", "Port"), true)
                                 .property("url", string_schema("URL (if public)", true), false)
                                 .build("Service endpoint")};
}

// The fields here are doubles, unlike the int32 counts elsewhere in this area.
NamedSchema service_metrics() {
  return {"ServiceMetrics", ObjectSchema()
                                .property("cpu_percent", double_schema("CPU usage percentage"), true)
                                .property("memory_percent", double_schema("Memory usage percentage"), true)
                                .property("rps", double_schema("Requests per second", true), false)
                                .build("Service metrics")};
}

// Refers to ServiceEndpoint and ServiceMetrics by name; both are listed in service_schemas, so the
// references resolve within the document.
NamedSchema service_details() {
  return {"ServiceDetails",
          service_fields()
              .property("endpoints", array_schema(reference("ServiceEndpoint"), "Service endpoints"), true)
              .property("metrics", reference("ServiceMetrics", "Service metrics"), true)
              .build("Service details")};
}

// The frame of every service operation: the deployment path parameter always, and the service one
// when service is true. It also adds the bearer requirement, a 401, and a 404 whose text says what
// was missing. The parameter names have to match the "{deployment}" and "{service}" segments of
// the paths below.
Operation service_operation(std::string operation_id, std::string summary, std::string not_found, bool service) {
  Operation operation;
  operation.summary = std::move(summary);
  operation.operation_id = std::move(operation_id);
  operation.parameters.push_back({"deployment", "path", "Deployment name", true, string_schema()});
  if (service) operation.parameters.push_back({"service", "path", "Service name", true, string_schema()});
  operation.security = bearer_auth_requirement();
  operation.responses["401"] = {"Unauthorized", {}, {}};
  operation.responses["404"] = {std::move(not_found), {}, {}};
  return operation;
}

}  // namespace

std::vector<OperationEntry> service_operations() {
  // Listing takes only the deployment, so its 404 concerns the deployment rather than a service.
  Operation list = service_operation("list_services", "List services in a deployment", "Deployment not found", false);
  list.responses["200"] = {"List of services", "application/json", array_schema(reference("ServiceSummary"))};

  Operation get = service_operation("get_service", "Get service details", "Service not found", true);
  get.responses["200"] = {"Service details", "application/json", reference("ServiceDetails")};

  Operation scale = service_operation("scale_service", "Scale a service", "Service not found", true);
  scale.request_body = RequestBody{{}, "application/json", {{"schema", reference("ScaleRequest")}}, true};
  // Scaling answers with the same ServiceDetails record as get_service.
  scale.responses["200"] = {"Service scaled", "application/json", reference("ServiceDetails")};

  Operation logs = service_operation("get_service_logs", "Get service logs", "Service not found", true);
  // Three query parameters follow the two path parameters from service_operation: lines as an
  // int32 count, follow as a boolean, and instance as a string.
  logs.parameters.push_back({"lines", "query", "Number of lines to return", false, count_schema("int32")});
  logs.parameters.push_back({"follow", "query", "Follow logs (streaming)", false, boolean_schema()});
  logs.parameters.push_back({"instance", "query", "Filter by container/instance", false, string_schema({}, true)});
  logs.responses["200"] = {"Service logs", "text/plain", string_schema()};

  // The paths run from the deployment's service list to one service, then to its scale and logs
  // routes.
  std::vector<OperationEntry> entries;
  entries.push_back({"/api/v1/deployments/{deployment}/services", "get", "Services", std::move(list)});
  entries.push_back({"/api/v1/deployments/{deployment}/services/{service}", "get", "Services", std::move(get)});
  entries.push_back(
      {"/api/v1/deployments/{deployment}/services/{service}/scale", "post", "Services", std::move(scale)});
  entries.push_back({"/api/v1/deployments/{deployment}/services/{service}/logs", "get", "Services", std::move(logs)});
  return entries;
}

std::vector<NamedSchema> service_schemas() {
  return {service_summary(), service_endpoint(), service_metrics(), service_details(), scale_request()};
}

}  // namespace orvane::api
