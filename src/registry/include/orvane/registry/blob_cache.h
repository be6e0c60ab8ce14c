#pragma once
// Size-bounded in-memory cache of image blobs by digest, holding only bytes that match their
// digest. Thread-safe: one read-write lock, held only for single map operations; hashing runs
// outside it. Nothing is written to disk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/registry/blob.h"

namespace orvane::registry {

class BlobCache {
 public:
  // The size callers of a pull give: blobs are held whole in memory.
  static constexpr std::uint64_t kDefaultMaxBytes = 10ULL * 1024 * 1024 * 1024;

  explicit BlobCache(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}

  // The stored blob (its bytes are shared and immutable), or none. Throws CacheError InvalidDigest for a malformed digest.
  std::optional<Blob> get(std::string_view digest) const;
  bool contains(std::string_view digest) const;
  // Stores the blob after checking its SHA-256 (the digest's text must match the lower-case form
  // exactly: CacheError Corrupted otherwise; InvalidDigest for a malformed one). When the
  // total then exceeds twice the limit, the whole cache is cleared, this blob included: a put
  // promises no later hit.
  void put(std::string_view digest, const Blob& data);
  std::uint64_t total_size() const;
  void clear();

 private:
  std::uint64_t max_bytes_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Blob> entries_;
};

}  // namespace orvane::registry
