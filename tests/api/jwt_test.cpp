/*
 * Tests how tokens are made and checked. Made tokens carry a fixed header and the claims in a
 * fixed order, and the signature is an HMAC-SHA256 over the two base64url parts. Each refusal by
 * the verifier is an Unauthorized ApiError whose text names the reason. Also covered: the expiry
 * leeway, validity overflow, the role check, and the strict base64 decoders.
 */
#include "orvane/api/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "orvane/api/api_error.h"
#include "orvane/core/base64.h"

namespace orvane::api {
namespace {

constexpr std::string_view kSecret = "s3cret";
// The header text exactly as the server writes it, so tokens signed here can match made tokens
// byte for byte.
constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";

// A token for any header and payload text, signed as the server signs.
std::string sign(std::string_view header, std::string_view payload, std::string_view secret = kSecret) {
  // Signs "base64url(header).base64url(payload)" with HMAC-SHA256, so tests can build tokens whose
  // header or claims the server would never produce.
  const std::string message = core::base64url_encode(header) + "." + core::base64url_encode(payload);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return message + "." + core::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Claims that expire exp_offset seconds from now. extra is pasted inside the object as it stands,
// so it must begin with a comma or be empty.
std::string payload(std::int64_t exp_offset, std::string_view extra = R"(,"roles":["reader"])",
                    std::string_view iss = "orvane") {
  const std::int64_t now = static_cast<std::int64_t>(unix_now());
  return R"({"sub":"ana","exp":)" + std::to_string(now + exp_offset) + R"(,"iat":)" + std::to_string(now) +
         R"(,"iss":")" + std::string(iss) + "\"" + std::string(extra) + "}";
}

// Returns the refusal text, or "accepted" when the token verifies. Every refusal must be of the
// Unauthorized kind.
std::string refusal(std::string_view token, std::string_view secret = kSecret) {
  try {
    verify_token(secret, token);
  } catch (const ApiError& e) {
    EXPECT_EQ(e.kind(), ApiError::Kind::Unauthorized);
    return e.what();
  }
  return "accepted";
}

TEST(Jwt, TokenHasTheFixedHeaderAndOrderedClaims) {
  // Fields in order: sub, exp, iat, iss, roles; the payload below lists them in the same order.
  const Claims claims{"dev", 2000, 1000, "orvane", {"admin", "reader"}};
  const std::string token = create_token(claims, kSecret);
  const std::size_t first = token.find('.');
  const std::size_t last = token.rfind('.');
  EXPECT_EQ(core::base64url_decode(token.substr(0, first)), kHeader);
  EXPECT_EQ(core::base64url_decode(token.substr(first + 1, last - first - 1)),
            R"({"sub":"dev","exp":2000,"iat":1000,"iss":"orvane","roles":["admin","reader"]})");
  EXPECT_EQ(token, sign(kHeader, R"({"sub":"dev","exp":2000,"iat":1000,"iss":"orvane","roles":["admin","reader"]})"));
}

TEST(Jwt, RoundTripGivesTheSameClaims) {
  // make() sets iat to the current time, exp to iat plus the validity, and the issuer to "orvane".
  const Claims claims = Claims::make("dev", {"operator"}, 3600);
  EXPECT_EQ(claims.exp, claims.iat + 3600);
  EXPECT_EQ(claims.iss, "orvane");
  EXPECT_EQ(verify_token(kSecret, create_token(claims, kSecret)), claims);
  // The empty secret is a secret like any other.
  EXPECT_EQ(verify_token("", create_token(claims, "")), claims);
}

TEST(Jwt, ClaimsWithoutRolesReadAsAnEmptyList) {
  // The payload has no roles field at all.
  EXPECT_TRUE(verify_token(kSecret, sign(kHeader, payload(100, ""))).roles.empty());
}

TEST(Jwt, VerifierRefusals) {
  const struct {
    std::string token;
    std::string message;
  } cases[] = {
      {"", "Unauthorized: Invalid token: InvalidToken"},
      {"abc", "Unauthorized: Invalid token: InvalidToken"},
      {"abc.def", "Unauthorized: Invalid token: InvalidToken"},
      {"a.b.c.d", "Unauthorized: Invalid token: Base64 error: "},
      {"e30=.e30.x", "Unauthorized: Invalid token: Base64 error: "},
      {sign(R"({"typ":"JWT"})", payload(100)), "Unauthorized: Invalid token: JSON error: missing field `alg`"},
      {sign(R"({"alg":"XY99"})", payload(100)), "Unauthorized: Invalid token: JSON error: unknown variant `XY99`"},
      {sign(R"({"alg":"HS384"})", payload(100)), "Unauthorized: Invalid token: InvalidAlgorithm"},
      {sign(kHeader, payload(100), "other"), "Unauthorized: Invalid token: InvalidSignature"},
      {sign(kHeader, payload(100)) + "x", "Unauthorized: Invalid token: InvalidSignature"},
      {sign(kHeader, R"({"sub":"a","exp":1,"iss":"orvane"})"),
       "Unauthorized: Invalid token: JSON error: missing field `iat`"},
      {sign(kHeader, R"({"sub":"a","sub":"b","exp":1,"iat":1,"iss":"orvane"})"),
       "Unauthorized: Invalid token: JSON error: duplicate field `sub`"},
      {sign(kHeader, R"({"sub":"a","exp":-1,"iat":1,"iss":"orvane"})"), "Unauthorized: Invalid token: JSON error: "},
      {sign(kHeader, "[1]"), "Unauthorized: Invalid token: JSON error: invalid type: sequence, expected struct Claims"},
      {sign(kHeader, payload(-61)), "Unauthorized: Invalid token: ExpiredSignature"},
      {sign(kHeader, payload(100, "", "Orvane")), "Unauthorized: Invalid token: InvalidIssuer"},
      {sign(kHeader, payload(100, R"(,"aud":"them")")), "Unauthorized: Invalid token: InvalidAudience"},
      {sign(kHeader, payload(100, R"(,"aud":["a","b"])")), "Unauthorized: Invalid token: InvalidAudience"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // The texts are compared by prefix, because some carry detail from the decoder or the parser
    // after it.
    EXPECT_EQ(refusal(c.token).substr(0, c.message.size()), c.message) << refusal(c.token);
  }
}

TEST(Jwt, LeewayAppliesToTheVerifierOnly) {
  // A token 30 seconds past exp still verifies, but is_expired() reports it expired because it
  // applies no leeway.
  const Claims within_leeway = verify_token(kSecret, sign(kHeader, payload(-30)));
  EXPECT_TRUE(within_leeway.is_expired());
  // A token whose exp is now is not yet expired.
  EXPECT_FALSE(verify_token(kSecret, sign(kHeader, payload(0))).is_expired());
}

TEST(Jwt, ValidityThatOverflowsIsRefused) {
  // iat plus the largest u64 validity cannot be represented, so make() throws instead of wrapping.
  EXPECT_THROW(Claims::make("dev", {}, std::numeric_limits<std::uint64_t>::max()), std::overflow_error);
}

TEST(Jwt, RequireRole) {
  const struct {
    std::vector<std::string> roles;
    bool allowed;
  } cases[] = {
      {{"operator"}, true}, {{"reader", "admin"}, true}, {{"reader"}, false}, {{"deployer"}, false},
      {{}, false},          {{"Operator"}, false},       {{"ADMIN"}, false},
  };
  for (const auto& c : cases) {
    Claims claims;
    claims.roles = c.roles;
    if (c.allowed) {
      EXPECT_NO_THROW(require_role(claims, "operator"));
    } else {
      try {
        require_role(claims, "operator");
        ADD_FAILURE() << "allowed";
      } catch (const ApiError& e) {
        EXPECT_STREQ(e.what(), "Forbidden: Role 'operator' required");
      }
    }
  }
}

TEST(Base64, RoundTripAndStrictRefusals) {
  for (std::string_view bytes : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd"}) {
    EXPECT_EQ(core::base64url_decode(core::base64url_encode(bytes)), bytes);
  }
  // The URL alphabet uses "-" and "_" and drops the padding.
  EXPECT_EQ(core::base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(core::base64url_decode_padded("YQ=="), "a");
  EXPECT_EQ(core::base64_decode_padded("+/8="), "\xfb\xff");
  const struct {
    std::string (*decode)(std::string_view);
    std::string_view text;
  } refused[] = {
      {&core::base64url_decode, "YQ=="},  // padding where none is allowed
      {&core::base64url_decode, "Y"},     // impossible length
      {&core::base64url_decode, "YR"},    // non-zero trailing bits
      {&core::base64url_decode, "+/8"},   // standard alphabet
      {&core::base64url_decode_padded, "YQ"},
      {&core::base64url_decode_padded, "YQ="},
      {&core::base64_decode_padded, "-_8="},
  };
  // Each decoder throws std::invalid_argument on text outside its alphabet or padding rules.
  for (const auto& r : refused) EXPECT_THROW(r.decode(r.text), std::invalid_argument) << r.text;
}

}  // namespace
}  // namespace orvane::api
