#include "constant_time.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace orvane::api {

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // Comparing fixed-size digests hides the length as well as the position of a difference.
  unsigned char digest_a[SHA256_DIGEST_LENGTH];
  unsigned char digest_b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), digest_a);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digest_b);
  return CRYPTO_memcmp(digest_a, digest_b, SHA256_DIGEST_LENGTH) == 0;
}

}  // namespace orvane::api
