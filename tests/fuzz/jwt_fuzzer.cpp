// Bearer tokens: verification of any text, and of tokens signed with the right secret around a
// fuzzed header and payload, so that the claims reader is reached past the signature check. A
// token that verifies must come back with the same claims once made again by create_token.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/api/api_error.h"
#include "orvane/api/jwt.h"
#include "orvane/core/base64.h"

namespace {

using namespace orvane;

constexpr std::string_view kSecret = "fuzz-secret";

[[noreturn]] void finding(const char* what, std::string_view token) {
  std::fprintf(stderr, "%s\n--- token ---\n%.*s\n", what, static_cast<int>(token.size()), token.data());
  std::abort();
}

std::string hmac_sha256(std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kSecret.data(), static_cast<int>(kSecret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

void verify(std::string_view token) {
  api::Claims claims;
  try {
    claims = api::verify_token(kSecret, token);
  } catch (const api::ApiError& e) {
    if (e.kind() != api::ApiError::Kind::Unauthorized) finding("refused with another kind than Unauthorized", token);
    return;
  }
  // Near its expiry, the second verification may come a second too late.
  if (claims.is_expired() || claims.exp < api::unix_now() + 60) return;
  const std::string again = api::create_token(claims, kSecret);
  try {
    if (api::verify_token(kSecret, again) != claims) finding("made again, the token carries other claims", token);
  } catch (const api::ApiError& e) {
    finding(e.what(), again);
  }
}

}  // namespace

// The first byte chooses: even, the rest is the token; odd, the rest is a header and a payload
// apart by the first NUL byte, encoded and signed with the secret.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    verify(rest);
    return 0;
  }
  const std::size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string message =
      core::base64url_encode(rest.substr(0, nul)) + "." + core::base64url_encode(rest.substr(nul + 1));
  verify(message + "." + core::base64url_encode(hmac_sha256(message)));
  return 0;
}
