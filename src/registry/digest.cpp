/*
 * Computes SHA-256 through OpenSSL's EVP interface and renders it as "sha256:" followed by
 * lowercase hex. validate_digest checks digest text before the cache uses it as a key. A Sha256
 * takes update any number of times, then finish once.
 */
#include "orvane/registry/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "orvane/registry/registry_error.h"

namespace orvane::registry {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // Failing to allocate or initialise the context is reported as bad_alloc.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::update(std::span<const std::byte> data) { EVP_DigestUpdate(context_.get(), data.data(), data.size()); }

std::string Sha256::finish() {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_.get(), hash, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "sha256:";
  // Each byte becomes two hex characters, high nibble first: 0xA7 gives "a7", so the 32 bytes of
  // SHA-256 make 64 characters after the 7-character prefix.
  for (unsigned int i = 0; i < size; ++i) {
    text += kHex[hash[i] >> 4];
    text += kHex[hash[i] & 0xF];
  }
  return text;
}

std::string sha256_digest(std::span<const std::byte> data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

std::string sha256_digest(std::string_view data) {
  // The characters are viewed as bytes, not copied, so text and byte input with the same content
  // hash alike.
  return sha256_digest(std::as_bytes(std::span<const char>(data.data(), data.size())));
}

void validate_digest(std::string_view digest) {
  if (!digest.starts_with("sha256:")) {
    throw CacheError(CacheError::Kind::InvalidDigest, "digest must start with sha256:");
  }
  // 7 for "sha256:" plus 64 hex characters, 71 in all.
  if (digest.size() != 7 + 64) {
    throw CacheError(CacheError::Kind::InvalidDigest, "sha256 digest must be 64 hex characters");
  }
  // isxdigit accepts A-F as well as a-f.
  if (!std::all_of(digest.begin() + 7, digest.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    throw CacheError(CacheError::Kind::InvalidDigest, "digest must contain only hex characters");
  }
}

}  // namespace orvane::registry
