/*
 * Header lookup and the three reply builders used by routes and layers.
 */
#include "message.h"

#include <boost/algorithm/string/predicate.hpp>

#include "orvane/api/api_error.h"

namespace orvane::api {

// Scans in arrival order and returns the first case-insensitive match, so a later header with the
// same name is never returned.
const std::string* Headers::find(std::string_view name) const {
  for (const Header& header : list_) {
    if (boost::algorithm::iequals(header.name, name)) return &header.value;
  }
  return nullptr;
}

Response json_response(unsigned status, std::string body) {
  Response response{status, {}, std::move(body)};
  response.headers.add("content-type", "application/json");
  return response;
}

Response text_response(unsigned status, std::string body) {
  Response response{status, {}, std::move(body)};
  // An empty body gets no content-type header.
  if (!response.body.empty()) response.headers.add("content-type", "text/plain; charset=utf-8");
  return response;
}

Response error_response(const ApiError& error) { return json_response(error.status(), error.body()); }

}  // namespace orvane::api
