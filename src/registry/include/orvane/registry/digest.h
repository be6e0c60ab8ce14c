#pragma once
// Content digests of blobs: the "sha256:" form with 64 hexadecimal digits. Thread-safe.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace orvane::registry {

// "sha256:" and the SHA-256 of the bytes in lower-case hexadecimal.
std::string sha256_digest(std::span<const std::byte> data);
std::string sha256_digest(std::string_view data);

// Throws CacheError InvalidDigest unless the text is "sha256:" and 64 hexadecimal digits
// (either case).
void validate_digest(std::string_view digest);

}  // namespace orvane::registry
