#pragma once
// Bearer tokens: HS256 JSON Web Tokens in compact form, made by the token route and by
// `token create`, checked for every request under /api/v1. Stateless and thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::api {

inline constexpr std::string_view kIssuer = "orvane";

// Written to JSON in this member order.
struct Claims {
  std::string sub;
  std::uint64_t exp = 0;  // whole seconds since the Unix epoch
  std::uint64_t iat = 0;
  std::string iss;
  std::vector<std::string> roles;

  // iat is now, exp is now + validity, iss is "orvane". Throws std::overflow_error when the
  // expiry does not fit 64 bits.
  static Claims make(std::string sub, std::vector<std::string> roles, std::uint64_t validity_secs);
  // True when exp is before the current second; no leeway.
  bool is_expired() const;

  bool operator==(const Claims&) const = default;
};

// The claims' texts are UTF-8 (the token route and `token create` take no other); they go into the
// token as they are. Throws ApiError Internal "Failed to create token: ..." should signing ever fail.
std::string create_token(const Claims& claims, std::string_view secret);

// Checks signature, shape, expiry (60 s leeway), issuer and audience, in that order. Throws
// ApiError Unauthorized "Invalid token: {reason}" after a WARN event "Token verification failed".
Claims verify_token(std::string_view secret, std::string_view token);

// Passes when the caller holds `role` or "admin"; throws ApiError Forbidden "Role '{role}' required".
void require_role(const Claims& claims, std::string_view role);

// Whole seconds since the Unix epoch, fraction dropped.
std::uint64_t unix_now();

}  // namespace orvane::api
