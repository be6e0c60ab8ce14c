#pragma once
// The CORS layer: every OPTIONS request is a preflight it answers itself; every other reply gets
// the allowed origin and the vary header added. Built once from ApiConfig, then read-only.

#include <string>
#include <vector>

#include "message.h"
#include "orvane/api/config.h"

namespace orvane::api {

class CorsPolicy {
 public:
  // Throws std::logic_error for a configuration that breaks the CORS invariants ("*" among the
  // origins, credentials on): those are programming errors, not user input.
  explicit CorsPolicy(const ApiConfig& config);

  Response preflight(const Request& request) const;
  void decorate(const Request& request, Response& response) const;

 private:
  // The value of access-control-allow-origin for this request, or empty for none.
  std::string allowed_origin(const Request& request) const;

  bool any_origin_;
  std::vector<std::string> origins_;
  std::string max_age_;
  std::string vary_;
};

}  // namespace orvane::api
