#include "orvane/registry/blob_cache.h"

#include <mutex>

#include "orvane/registry/digest.h"
#include "orvane/registry/registry_error.h"

namespace orvane::registry {

std::optional<Blob> BlobCache::get(std::string_view digest) const {
  validate_digest(digest);
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(std::string(digest));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

bool BlobCache::contains(std::string_view digest) const {
  validate_digest(digest);
  std::shared_lock lock(mutex_);
  return entries_.contains(std::string(digest));
}

void BlobCache::put(std::string_view digest, const Blob& data) {
  validate_digest(digest);
  const std::string computed = data.digest();
  if (computed != digest) {
    throw CacheError(CacheError::Kind::Corrupted, "digest mismatch: expected " + std::string(digest) + ", got " + computed);
  }
  {
    std::unique_lock lock(mutex_);
    entries_.insert_or_assign(std::string(digest), data);
  }
  // The limit is loose on purpose: only a cache past twice its size is emptied, all at once.
  const std::uint64_t total = total_size();
  // (total - max > max is total > 2 * max without overflow.)
  if (total > max_bytes_ && total - max_bytes_ > max_bytes_) clear();
}

std::uint64_t BlobCache::total_size() const {
  std::shared_lock lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [digest, blob] : entries_) total += blob.size();
  return total;
}

void BlobCache::clear() {
  std::unique_lock lock(mutex_);
  entries_.clear();
}

}  // namespace orvane::registry
