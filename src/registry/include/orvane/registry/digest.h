#pragma once
// Content digests of blobs: the "sha256:" form with 64 hexadecimal digits. Thread-safe.

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvane::registry {

// "sha256:" and the SHA-256 of the bytes in lower-case hexadecimal.
std::string sha256_digest(std::span<const std::byte> data);
std::string sha256_digest(std::string_view data);

// The same digest over bytes that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::byte> data);
  std::string finish();  // once

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// Throws CacheError InvalidDigest unless the text is "sha256:" and 64 hexadecimal digits
// (either case).
void validate_digest(std::string_view digest);

}  // namespace orvane::registry
