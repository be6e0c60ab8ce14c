#pragma once
// The route handlers and the table that mounts them.

#include <vector>

#include "router.h"

namespace orvane::api {

// Every route of the API with its path and extractors.
std::vector<Route> api_routes();

Response liveness(const RouteInput& input);
Response readiness(const RouteInput& input);
Response get_token(const RouteInput& input);
Response list_deployments(const RouteInput& input);
Response create_deployment(const RouteInput& input);
Response get_deployment(const RouteInput& input);
Response delete_deployment(const RouteInput& input);
Response list_services(const RouteInput& input);
Response get_service(const RouteInput& input);
Response scale_service(const RouteInput& input);
Response get_service_logs(const RouteInput& input);

}  // namespace orvane::api
