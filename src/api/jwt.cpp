#include "orvane/api/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "constant_time.h"
#include "json_reader.h"
#include "orvane/api/api_error.h"
#include "orvane/api/base64.h"
#include "orvane/observability/log.h"

namespace orvane::api {
namespace {

// The encoded header is always the same text.
constexpr std::string_view kHeaderJson = R"({"typ":"JWT","alg":"HS256"})";
constexpr std::uint64_t kLeewaySecs = 60;

// The names a JWT header may give in "alg"; only HS256 is accepted.
constexpr std::string_view kAlgorithms[] = {"HS256", "HS384", "HS512", "ES256", "ES384", "RS256",
                                            "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA"};

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // An empty key is allowed; HMAC needs a non-null pointer for it.
  static const unsigned char kEmpty = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), digest.data(), &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

[[noreturn]] void refuse(const std::string& reason) {
  observability::warn("api::auth", "Token verification failed", {{"error", reason}});
  throw ApiError(ApiError::Kind::Unauthorized, "Invalid token: " + reason);
}

std::string decode_part(std::string_view part) {
  try {
    return base64url_decode(part);
  } catch (const std::invalid_argument& e) {
    refuse(std::string("Base64 error: ") + e.what());
  }
}

std::string read_algorithm(const std::string& header_json) {
  try {
    static constexpr RecordField kFields[] = {{"alg", true}, {"typ", false}, {"cty", false}, {"kid", false}};
    const JsonValue header = parse_json(header_json);
    const auto fields = read_record(header, "Header", kFields, false);
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (fields[i] != nullptr && fields[i]->type != JsonValue::Type::Null) read_string(*fields[i]);
    }
    std::string alg = read_string(*fields[0]);
    if (std::find(std::begin(kAlgorithms), std::end(kAlgorithms), alg) == std::end(kAlgorithms)) {
      throw JsonShapeError("unknown variant `" + alg + "`, expected one of the JWT algorithm names");
    }
    return alg;
  } catch (const std::runtime_error& e) {
    refuse(std::string("JSON error: ") + e.what());
  }
}

Claims read_claims(const std::string& payload_json) {
  try {
    static constexpr RecordField kFields[] = {
        {"sub", true}, {"exp", true}, {"iat", true}, {"iss", true}, {"roles", false}};
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const JsonValue payload = parse_json(payload_json);
    const auto fields = read_record(payload, "Claims", kFields, false);
    Claims claims;
    claims.sub = read_string(*fields[0]);
    claims.exp = read_unsigned(*fields[1], kMax, "u64");
    claims.iat = read_unsigned(*fields[2], kMax, "u64");
    claims.iss = read_string(*fields[3]);
    if (fields[4] != nullptr) claims.roles = read_string_list(*fields[4]);
    return claims;
  } catch (const std::runtime_error& e) {
    refuse(std::string("JSON error: ") + e.what());
  }
}

// An audience is refused when it is a text or a list of texts: no audience is configured.
bool carries_audience(const std::string& payload_json) {
  const JsonValue payload = parse_json(payload_json);
  for (const auto& [name, value] : payload.members) {
    if (name != "aud") continue;
    if (value.type == JsonValue::Type::String) return true;
    if (value.type == JsonValue::Type::Array &&
        std::all_of(value.items.begin(), value.items.end(),
                    [](const JsonValue& item) { return item.type == JsonValue::Type::String; })) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Claims Claims::make(std::string sub, std::vector<std::string> roles, std::uint64_t validity_secs) {
  const std::uint64_t now = unix_now();
  std::uint64_t exp = 0;
  if (__builtin_add_overflow(now, validity_secs, &exp)) {
    throw std::overflow_error("token validity of " + std::to_string(validity_secs) +
                              " seconds puts the expiry beyond the 64-bit time range");
  }
  return Claims{std::move(sub), exp, now, std::string(kIssuer), std::move(roles)};
}

bool Claims::is_expired() const { return exp < unix_now(); }

std::string create_token(const Claims& claims, std::string_view secret) {
  try {
    const nlohmann::ordered_json payload = {
        {"sub", claims.sub}, {"exp", claims.exp}, {"iat", claims.iat}, {"iss", claims.iss}, {"roles", claims.roles}};
    std::string message = base64url_encode(kHeaderJson);
    message += '.';
    message += base64url_encode(payload.dump());
    const std::string signature = base64url_encode(hmac_sha256(secret, message));
    return message + '.' + signature;
  } catch (const std::exception& e) {
    throw ApiError(ApiError::Kind::Internal, std::string("Failed to create token: ") + e.what());
  }
}

Claims verify_token(std::string_view secret, std::string_view token) {
  const std::size_t last_dot = token.rfind('.');
  const std::size_t first_dot = last_dot == std::string_view::npos || last_dot == 0
                                    ? std::string_view::npos
                                    : token.rfind('.', last_dot - 1);
  if (first_dot == std::string_view::npos) refuse("InvalidToken");
  const std::string_view header_part = token.substr(0, first_dot);
  const std::string_view payload_part = token.substr(first_dot + 1, last_dot - first_dot - 1);
  const std::string_view signature_part = token.substr(last_dot + 1);

  if (read_algorithm(decode_part(header_part)) != "HS256") refuse("InvalidAlgorithm");

  const std::string expected = base64url_encode(hmac_sha256(secret, token.substr(0, last_dot)));
  if (!equal_in_constant_time(expected, signature_part)) refuse("InvalidSignature");

  const std::string payload_json = decode_part(payload_part);
  Claims claims = read_claims(payload_json);
  const std::uint64_t now = unix_now();
  if (now >= kLeewaySecs && claims.exp < now - kLeewaySecs) refuse("ExpiredSignature");
  if (claims.iss != kIssuer) refuse("InvalidIssuer");
  if (carries_audience(payload_json)) refuse("InvalidAudience");
  return claims;
}

void require_role(const Claims& claims, std::string_view role) {
  const bool allowed = std::any_of(claims.roles.begin(), claims.roles.end(),
                                   [role](const std::string& held) { return held == role || held == "admin"; });
  if (!allowed) throw ApiError(ApiError::Kind::Forbidden, "Role '" + std::string(role) + "' required");
}

}  // namespace orvane::api
