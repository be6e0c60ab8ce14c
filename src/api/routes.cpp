/*
 * Lists the API's routes for the Router, each with its method, path pattern, whether a bearer
 * token is checked, whether a JSON body is read, and its handler. Patterns that share a path
 * become one router entry, so the order here sets the order of the Allow text and which capture
 * pattern is tried first.
 */
#include "routes.h"

namespace orvane::api {

std::vector<Route> api_routes() {
  return {
      {"GET", "/health/live", false, false, &liveness},
      {"GET", "/health/ready", false, false, &readiness},
      {"POST", "/auth/token", false, true, &get_token},
      {"GET", "/api/v1/deployments", true, false, &list_deployments},
      {"POST", "/api/v1/deployments", true, true, &create_deployment},
      {"GET", "/api/v1/deployments/{name}", true, false, &get_deployment},
      {"DELETE", "/api/v1/deployments/{name}", true, false, &delete_deployment},
      {"GET", "/api/v1/deployments/{deployment}/services", true, false, &list_services},
      {"GET", "/api/v1/deployments/{deployment}/services/{service}", true, false, &get_service},
      {"POST", "/api/v1/deployments/{deployment}/services/{service}/scale", true, true, &scale_service},
      {"GET", "/api/v1/deployments/{deployment}/services/{service}/logs", true, false, &get_service_logs},
  };
}

}  // namespace orvane::api
