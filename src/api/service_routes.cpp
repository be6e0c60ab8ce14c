#include <stdexcept>

#include "body_readers.h"
#include "orvane/api/api_error.h"
#include "routes.h"

namespace orvane::api {
namespace {

ApiError service_not_found(const RouteInput& input) {
  return ApiError(ApiError::Kind::NotFound, "Service '" + input.captures[0] + "/" + input.captures[1] + "' not found");
}

std::string_view query_of(const std::string& target) {
  const std::size_t question = target.find('?');
  return question == std::string::npos ? std::string_view() : std::string_view(target).substr(question + 1);
}

}  // namespace

// No service store stands behind these routes yet: lists are empty and lookups miss.
Response list_services(const RouteInput&) { return json_response(200, "[]"); }

Response get_service(const RouteInput& input) { throw service_not_found(input); }

Response scale_service(const RouteInput& input) {
  read_scale_request(input.request.body);  // refused bodies answer before the role is looked at
  require_role(*input.caller, "operator");
  throw service_not_found(input);
}

Response get_service_logs(const RouteInput& input) {
  try {
    read_logs_query(query_of(input.request.target));
  } catch (const std::invalid_argument& e) {
    return text_response(400, std::string("Failed to read the query string: ") + e.what());
  }
  throw service_not_found(input);
}

}  // namespace orvane::api
