#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "orvane/core/version.h"
#include "routes.h"

namespace orvane::api {
namespace {

struct HealthResponse {
  std::string status;
  std::string version;
  std::optional<std::uint64_t> uptime_secs;  // left out of the JSON when absent
};

Response health_reply() {
  const HealthResponse health{"ok", std::string(core::kVersion), std::nullopt};
  nlohmann::ordered_json body = {{"status", health.status}, {"version", health.version}};
  if (health.uptime_secs) body["uptime_secs"] = *health.uptime_secs;
  return json_response(200, body.dump());
}

}  // namespace

// The server runs nothing that readiness could wait for, so both probes answer alike.
Response liveness(const RouteInput&) { return health_reply(); }
Response readiness(const RouteInput&) { return health_reply(); }

}  // namespace orvane::api
