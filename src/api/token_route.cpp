/*
 * Exchanges an API key and secret for a signed bearer token. get_token reads the request body and
 * compares both credentials against the configured pair. On a match it builds claims for the
 * "admin" role, valid for an hour, and signs them with the configured JWT secret. The reply is a
 * TokenResponse, written as compact JSON through the record description below.
 */
#include <cstdint>
#include <string>

#include "body_readers.h"
#include "constant_time.h"
#include "orvane/api/api_error.h"
#include "orvane/spec/record_reader.h"
#include "routes.h"

namespace orvane::api {
namespace {

struct TokenResponse {
  std::string access_token;
  std::string token_type;
  std::uint64_t expires_in = 0;
};

// Describes TokenResponse to the spec record reader: the field names are the JSON keys of the
// reply, and all three fields are marked required.
const spec::RecordDescription<TokenResponse>& describe(std::type_identity<TokenResponse>) {
  static constexpr spec::Field<TokenResponse> kFields[] = {
      spec::field<&TokenResponse::access_token>("access_token", spec::kRequired),
      spec::field<&TokenResponse::token_type>("token_type", spec::kRequired),
      spec::field<&TokenResponse::expires_in>("expires_in", spec::kRequired),
  };
  static constexpr spec::RecordDescription<TokenResponse> kRecord{"struct TokenResponse", kFields};
  return kRecord;
}

}  // namespace

Response get_token(const RouteInput& input) {
  const TokenRequest request = read_token_request(input.request.body);
  // Both halves are always compared, so the reply time says nothing about which one differed.
  const bool key_matches = equal_in_constant_time(request.api_key, input.config.api_key);
  const bool secret_matches = equal_in_constant_time(request.api_secret, input.config.api_secret);
  // A mismatch in either half gives the same Unauthorized error, so the reply never tells which
  // credential was wrong.
  if (!(key_matches && secret_matches)) throw ApiError(ApiError::Kind::Unauthorized, "Invalid credentials");

  constexpr std::uint64_t kValiditySecs = 3600;
  const Claims claims = Claims::make(request.api_key, {"admin"}, kValiditySecs);
  const TokenResponse reply{create_token(claims, input.config.jwt_secret), "Bearer", kValiditySecs};
  return json_response(200, spec::compact_json(reply));
}

}  // namespace orvane::api
