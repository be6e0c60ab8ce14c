#pragma once
// The request bodies and the query string the routes read. Bodies are JSON records, read from
// an object by name or from an array by position; failures are the reader's JsonSyntaxError
// (not JSON: 400) and JsonShapeError (wrong shape: 422). The query reader throws
// std::invalid_argument (400).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "message.h"

namespace orvane::api {

struct TokenRequest {
  std::string api_key;
  std::string api_secret;
};
struct CreateDeploymentRequest {
  std::string spec;  // YAML text
};
struct ScaleRequest {
  std::uint32_t replicas = 0;
};
struct LogsQuery {
  std::uint32_t lines = 100;
  bool follow = false;
  std::optional<std::string> instance;
};

TokenRequest read_token_request(std::string_view body);
CreateDeploymentRequest read_create_deployment_request(std::string_view body);
ScaleRequest read_scale_request(std::string_view body);
// Form encoding: pairs split at "&", name and value at "=", percent-escapes and "+" decoded.
// Unknown names are skipped; a repeated known name is refused.
LogsQuery read_logs_query(std::string_view query);

// "application/json" or "application/<anything>+json", parameters allowed.
bool has_json_content_type(const Headers& headers);

}  // namespace orvane::api
