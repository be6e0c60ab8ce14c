/*
 * Answers the liveness and readiness probes with the same 200 JSON reply built from a
 * HealthResponse. describe() lists the fields that spec::compact_json serializes: both strings
 * required, uptime_secs omit-empty.
 */
#include <cstdint>
#include <optional>
#include <string>

#include "orvane/core/version.h"
#include "orvane/spec/record_reader.h"
#include "routes.h"

namespace orvane::api {
namespace {

struct HealthResponse {
  std::string status;
  std::string version;
  // health_reply always leaves this empty.
  std::optional<std::uint64_t> uptime_secs;
};

const spec::RecordDescription<HealthResponse>& describe(std::type_identity<HealthResponse>) {
  static constexpr spec::Field<HealthResponse> kFields[] = {
      spec::field<&HealthResponse::status>("status", spec::kRequired),
      spec::field<&HealthResponse::version>("version", spec::kRequired),
      spec::field<&HealthResponse::uptime_secs>("uptime_secs", spec::kOmitEmpty),
  };
  static constexpr spec::RecordDescription<HealthResponse> kRecord{"struct HealthResponse", kFields};
  return kRecord;
}

Response health_reply() {
  // The reply carries status "ok" and the build's core::kVersion, and never an uptime.
  return json_response(200, spec::compact_json(HealthResponse{"ok", std::string(core::kVersion), std::nullopt}));
}

}  // namespace

// The server runs nothing that readiness could wait for, so both probes answer alike.
Response liveness(const RouteInput&) { return health_reply(); }
Response readiness(const RouteInput&) { return health_reply(); }

}  // namespace orvane::api
