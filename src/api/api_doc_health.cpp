// Description entries of the health probes and the token route.

#include "api_doc.h"

namespace orvane::api {
namespace {

using namespace openapi;

// The record both probes return; uptime_secs is an int64 count.
NamedSchema health_response() {
  return {"HealthResponse", ObjectSchema()
                                .property("status", string_schema("Service status"), true)
                                .property("version", string_schema("Service version"), true)
                                .property("uptime_secs", count_schema("int64", "Uptime in seconds", true), false)
                                .build("Health check response")};
}

NamedSchema token_request() {
  return {"TokenRequest", ObjectSchema()
                              .property("api_key", string_schema("API key or username"), true)
                              .property("api_secret", string_schema("API secret or password"), true)
                              .build("Token request")};
}

// The answer of /auth/token; access_token is the JWT that secured operations take as their bearer
// token.
NamedSchema token_response() {
  return {"TokenResponse", ObjectSchema()
                               .property("access_token", string_schema("JWT access token"), true)
                               .property("token_type", string_schema("Token type (always \"Bearer\")"), true)
                               .property("expires_in", count_schema("int64", "Expiration in seconds"), true)
                               .build("Token response")};
}

// Probes set no security, so both are documented as open; each answers 200 with HealthResponse,
// filed under GET and the "Health" tag.
OperationEntry probe(std::string_view path, std::string operation_id, std::string summary, std::string success) {
  Operation operation;
  operation.summary = std::move(summary);
  operation.operation_id = std::move(operation_id);
  operation.responses["200"] = {std::move(success), "application/json", reference("HealthResponse")};
  return {path, "get", "Health", std::move(operation)};
}

}  // namespace

std::vector<OperationEntry> health_operations() {
  // Both probes share one response record; only the path, id and texts differ.
  OperationEntry live = probe("/health/live", "liveness", "Liveness probe - basic health check", "Service is alive");
  OperationEntry ready = probe("/health/ready", "readiness", "Readiness probe - full health check", "Service is ready");
  // Documented though the probe never answers it.
  ready.operation.responses["503"] = {"Service not ready", {}, {}};

  // The token route has no security of its own, since it is where tokens come from; its 401 means
  // the key and secret were refused, not that a token was missing.
  Operation token;
  token.summary = "Get an access token";
  token.operation_id = "get_token";
  token.request_body = RequestBody{{}, "application/json", {{"schema", reference("TokenRequest")}}, true};
  token.responses["200"] = {"Token created", "application/json", reference("TokenResponse")};
  token.responses["401"] = {"Invalid credentials", {}, {}};

  // The order is live, ready, then token, and ApiDoc::openapi adds these entries before those of
  // every other area.
  std::vector<OperationEntry> entries;
  entries.push_back(std::move(live));
  entries.push_back(std::move(ready));
  entries.push_back({"/auth/token", "post", "Authentication", std::move(token)});
  return entries;
}

std::vector<NamedSchema> health_schemas() { return {health_response(), token_request(), token_response()}; }

}  // namespace orvane::api
