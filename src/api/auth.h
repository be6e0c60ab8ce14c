#pragma once
// The caller of a protected route: the bearer token of the "authorization" header, verified
// with the server's secret. Reads only headers, never the body.

#include <string_view>

#include "message.h"
#include "orvane/api/jwt.h"

namespace orvane::api {

// Throws ApiError Unauthorized: "Missing Authorization header", "Invalid Authorization header
// format", the verifier's "Invalid token: ..." or, past exp without leeway, "Token expired".
Claims authenticate(std::string_view jwt_secret, const Headers& headers);

}  // namespace orvane::api
