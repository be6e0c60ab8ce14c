#include "auth.h"

#include <algorithm>

#include "orvane/api/api_error.h"

namespace orvane::api {

Claims authenticate(std::string_view jwt_secret, const Headers& headers) {
  const std::string* value = headers.find("authorization");
  const auto visible = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  };
  // A value with bytes that are not visible ASCII counts as no header at all.
  if (value == nullptr || !std::all_of(value->begin(), value->end(), visible)) {
    throw ApiError(ApiError::Kind::Unauthorized, "Missing Authorization header");
  }
  constexpr std::string_view kScheme = "Bearer ";
  if (!std::string_view(*value).starts_with(kScheme)) {
    throw ApiError(ApiError::Kind::Unauthorized, "Invalid Authorization header format");
  }
  Claims claims = verify_token(jwt_secret, std::string_view(*value).substr(kScheme.size()));
  // The verifier allows a minute of leeway; a token past its exp is refused here all the same.
  if (claims.is_expired()) throw ApiError(ApiError::Kind::Unauthorized, "Token expired");
  return claims;
}

}  // namespace orvane::api
