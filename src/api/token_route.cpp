#include <nlohmann/json.hpp>

#include "body_readers.h"
#include "constant_time.h"
#include "orvane/api/api_error.h"
#include "routes.h"

namespace orvane::api {

Response get_token(const RouteInput& input) {
  const TokenRequest request = read_token_request(input.request.body);
  // Both halves are always compared, so the reply time says nothing about which one differed.
  const bool key_matches = equal_in_constant_time(request.api_key, input.config.api_key);
  const bool secret_matches = equal_in_constant_time(request.api_secret, input.config.api_secret);
  if (!(key_matches && secret_matches)) throw ApiError(ApiError::Kind::Unauthorized, "Invalid credentials");

  constexpr std::uint64_t kValiditySecs = 3600;
  const Claims claims = Claims::make(request.api_key, {"admin"}, kValiditySecs);
  const nlohmann::ordered_json body = {
      {"access_token", create_token(claims, input.config.jwt_secret)},
      {"token_type", "Bearer"},
      {"expires_in", kValiditySecs},
  };
  return json_response(200, body.dump());
}

}  // namespace orvane::api
