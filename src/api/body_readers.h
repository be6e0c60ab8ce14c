#pragma once
// The request bodies and the query string the routes read. Bodies are JSON records on the
// shared strict reader, read from an object by name (other names skipped, a repeated one
// refused) or from an array by position. Refusals are BodyRejection: 400 for text that is not
// JSON, 422 for JSON of the wrong shape, 400 for a query string that does not fit.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "message.h"

namespace orvane::api {

// The server's own plain-text refusal of a request it cannot read, with the reader's text.
class BodyRejection : public std::runtime_error {
 public:
  BodyRejection(unsigned status, const std::string& text) : std::runtime_error(text), text_(text), status_(status) {}
  unsigned status() const noexcept { return status_; }
  // what() in full: what() itself ends at a NUL byte, which outside text may hold.
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  unsigned status_;
};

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
