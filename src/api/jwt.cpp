/*
 * Makes and checks HS256 tokens with OpenSSL's HMAC. A token is the base64url header, a dot, the
 * base64url JSON payload, a dot, then the base64url HMAC-SHA256 of all text before that last dot.
 * The payload JSON is written and read through one field table, using the strict record reader.
 * Every verification failure goes through refuse(). The payload is decoded only after the
 * signature matches. All time checks use unix_now in whole seconds.
 */
#include "orvane/api/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#include "constant_time.h"
#include "json_record.h"
#include "orvane/api/api_error.h"
#include "orvane/core/base64.h"
#include "orvane/observability/log.h"

namespace orvane::api {
namespace {

// The encoded header is always the same text.
constexpr std::string_view kHeaderJson = R"({"typ":"JWT","alg":"HS256"})";
// Verification still accepts a token for 60 seconds after its exp.
constexpr std::uint64_t kLeewaySecs = 60;

// The names a JWT header may give in "alg"; only HS256 is accepted.
constexpr std::string_view kAlgorithms[] = {"HS256", "HS384", "HS512", "ES256", "ES384", "RS256",
                                            "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA"};

// Returns the raw digest; the callers base64url-encode it. A failure inside OpenSSL becomes
// runtime_error, which create_token turns into an Internal error.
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

// Logs each failure with its reason before throwing, and the same reason goes into the error text
// the client receives.
[[noreturn]] void refuse(const std::string& reason) {
  observability::warn("api::auth", "Token verification failed", {{"error", reason}});
  throw ApiError(ApiError::Kind::Unauthorized, "Invalid token: " + reason);
}

// Malformed base64url in the header or payload becomes a refusal whose reason carries the
// decoder's message.
std::string decode_part(std::string_view part) {
  try {
    return core::base64url_decode(part);
  } catch (const std::invalid_argument& e) {
    refuse(std::string("Base64 error: ") + e.what());
  }
}

// The JOSE header as far as the verifier looks at it.
struct JwtHeader {
  std::string alg;
};

// The payload: the claims, and whether it names an audience (a text or a list of texts), which
// no configured audience can match.
struct Payload {
  Claims claims;
  bool has_audience = false;
};

// Sets has_audience when aud is one double-quoted text, or a sequence whose elements are all
// double-quoted texts. An empty sequence counts too. Any other value, such as a number or null,
// leaves the flag false.
void read_audience(spec::ReadContext& context, spec::NodeId node, Payload& out) {
  const spec::Document& document = context.document();
  node = context.resolve(node);
  const auto is_text = [&](spec::NodeId id) {
    return document.kind(id) == spec::NodeKind::Scalar && document.style(id) == spec::ScalarStyle::DoubleQuoted;
  };
  bool texts = document.kind(node) == spec::NodeKind::Sequence;
  // Starts at the first node after the sequence and jumps to the end of each child's subtree, so
  // only direct children are tested. The loop stops at the first child that is not a text.
  for (spec::NodeId child = node + 1; texts && child < document.end(node); child = document.end(child)) {
    texts = is_text(child);
  }
  out.has_audience = is_text(node) || texts;
}

// Only alg is read; other header members are ignored.
const spec::RecordDescription<JwtHeader>& describe(std::type_identity<JwtHeader>) {
  static constexpr spec::Field<JwtHeader> kFields[] = {spec::field<&JwtHeader::alg>("alg", spec::kRequired)};
  static constexpr spec::RecordDescription<JwtHeader> kRecord{"struct Header", kFields, spec::OtherKeys::Ignore};
  return kRecord;
}

// The claims are written by this table too; "aud" is only read.
const spec::RecordDescription<Payload>& describe(std::type_identity<Payload>) {
  // roles is the only optional claim. A payload without it leaves the list as default-constructed,
  // which is empty.
  static constexpr spec::Field<Payload> kFields[] = {
      spec::field<&Payload::claims, &Claims::sub>("sub", spec::kRequired),
      spec::field<&Payload::claims, &Claims::exp>("exp", spec::kRequired),
      spec::field<&Payload::claims, &Claims::iat>("iat", spec::kRequired),
      spec::field<&Payload::claims, &Claims::iss>("iss", spec::kRequired),
      spec::field<&Payload::claims, &Claims::roles>("roles"),
      {"aud", &read_audience},
  };
  static constexpr spec::RecordDescription<Payload> kRecord{"struct Claims", kFields, spec::OtherKeys::Ignore};
  return kRecord;
}

// A listed name other than HS256 returns normally, and the caller then refuses it as
// InvalidAlgorithm. A name outside the list becomes a JSON error. objects_only refuses a header
// that is an array.
std::string read_algorithm(const std::string& header_json) {
  try {
    const std::string alg = read_json_record<JwtHeader>(header_json, true).alg;
    if (std::find(std::begin(kAlgorithms), std::end(kAlgorithms), alg) == std::end(kAlgorithms)) {
      throw JsonShapeError("unknown variant `" + alg + "`, expected one of the JWT algorithm names");
    }
    return alg;
  } catch (const JsonRecordError& e) {
    refuse("JSON error: " + e.text());
  }
}

// objects_only refuses a payload array, which would otherwise fill the claims by position.
Payload read_payload(const std::string& payload_json) {
  try {
    return read_json_record<Payload>(payload_json, true);
  } catch (const JsonRecordError& e) {
    refuse("JSON error: " + e.text());
  }
}

}  // namespace

std::uint64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // duration_cast truncates, so 12.9 seconds past the epoch reads as 12.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Claims Claims::make(std::string sub, std::vector<std::string> roles, std::uint64_t validity_secs) {
  const std::uint64_t now = unix_now();
  std::uint64_t exp = 0;
  // The expiry is now + validity. For a validity near 2^64 the sum would wrap to a time in the
  // past, so the code throws instead.
  if (__builtin_add_overflow(now, validity_secs, &exp)) {
    throw std::overflow_error("token validity of " + std::to_string(validity_secs) +
                              " seconds puts the expiry beyond the 64-bit time range");
  }
  return Claims{std::move(sub), exp, now, std::string(kIssuer), std::move(roles)};
}

bool Claims::is_expired() const { return exp < unix_now(); }

// Any exception from encoding, JSON writing or HMAC becomes an Internal ApiError. The header is
// always the fixed kHeaderJson.
std::string create_token(const Claims& claims, std::string_view secret) {
  try {
    std::string message = core::base64url_encode(kHeaderJson);
    message += '.';
    message += core::base64url_encode(spec::compact_json(Payload{claims}));
    const std::string signature = core::base64url_encode(hmac_sha256(secret, message));
    return message + '.' + signature;
  } catch (const std::exception& e) {
    throw ApiError(ApiError::Kind::Internal, std::string("Failed to create token: ") + e.what());
  }
}

// Splits at the last two dots: for "a.b.c" the header is "a", the payload "b" and the signature
// "c". When there are more dots, everything before the second-to-last dot becomes the header part.
Claims verify_token(std::string_view secret, std::string_view token) {
  // last_dot == 0 is handled on its own. Otherwise last_dot - 1 would wrap to npos, which rfind
  // reads as the whole string, and it would find the same dot again.
  const std::size_t last_dot = token.rfind('.');
  const std::size_t first_dot = last_dot == std::string_view::npos || last_dot == 0
                                    ? std::string_view::npos
                                    : token.rfind('.', last_dot - 1);
  if (first_dot == std::string_view::npos) refuse("InvalidToken");
  const std::string_view header_part = token.substr(0, first_dot);
  const std::string_view payload_part = token.substr(first_dot + 1, last_dot - first_dot - 1);
  const std::string_view signature_part = token.substr(last_dot + 1);

  // An unlisted or non-HS256 algorithm is refused before any HMAC is computed.
  if (read_algorithm(decode_part(header_part)) != "HS256") refuse("InvalidAlgorithm");

  // The MAC covers the header and payload text exactly as received, including the dot between
  // them. It is compared as encoded text; the signature part is never decoded.
  const std::string expected = core::base64url_encode(hmac_sha256(secret, token.substr(0, last_dot)));
  if (!equal_in_constant_time(expected, signature_part)) refuse("InvalidSignature");

  // The payload is decoded and parsed only after the signature has matched.
  Payload payload = read_payload(decode_part(payload_part));
  const std::uint64_t now = unix_now();
  // The now >= 60 test keeps now - 60 from wrapping. With now at 1000, an exp of 940 still passes
  // and an exp of 939 is refused.
  if (now >= kLeewaySecs && payload.claims.exp < now - kLeewaySecs) refuse("ExpiredSignature");
  if (payload.claims.iss != kIssuer) refuse("InvalidIssuer");
  // Checked last, after expiry and issuer, so a token that fails several checks reports the
  // earliest failure.
  if (payload.has_audience) refuse("InvalidAudience");
  return std::move(payload.claims);
}

void require_role(const Claims& claims, std::string_view role) {
  // Holding "admin" passes every role check; an empty roles list passes none.
  const bool allowed = std::any_of(claims.roles.begin(), claims.roles.end(),
                                   [role](const std::string& held) { return held == role || held == "admin"; });
  if (!allowed) throw ApiError(ApiError::Kind::Forbidden, "Role '" + std::string(role) + "' required");
}

}  // namespace orvane::api
