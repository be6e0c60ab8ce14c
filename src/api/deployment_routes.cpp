#include "body_readers.h"
#include "orvane/api/api_error.h"
#include "orvane/spec/loading.h"
#include "orvane/spec/spec_error.h"
#include "routes.h"

namespace orvane::api {
namespace {

ApiError deployment_not_found(const std::string& name) {
  return ApiError(ApiError::Kind::NotFound, "Deployment '" + name + "' not found");
}

}  // namespace

// No deployment store stands behind these routes yet: lists are empty and lookups miss.
Response list_deployments(const RouteInput&) { return json_response(200, "[]"); }

Response create_deployment(const RouteInput& input) {
  const CreateDeploymentRequest request = read_create_deployment_request(input.request.body);
  try {
    spec::from_yaml_str(request.spec);
  } catch (const spec::SpecError& e) {
    throw ApiError(ApiError::Kind::BadRequest, "Invalid spec: " + e.text());
  }
  // The specification is sound; nothing can run it from here yet.
  throw ApiError(ApiError::Kind::Internal, "Not implemented");
}

Response get_deployment(const RouteInput& input) { throw deployment_not_found(input.captures[0]); }
Response delete_deployment(const RouteInput& input) { throw deployment_not_found(input.captures[0]); }

}  // namespace orvane::api
