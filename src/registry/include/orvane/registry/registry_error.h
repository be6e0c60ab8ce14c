#pragma once
// The errors of an image pull. CacheError is what the blob cache and the layer unpacker raise;
// RegistryError is what leaves the component: a cache failure reaches callers as its Cache kind,
// whose text is "cache error: " and the cache error's own text. Callers test kind(), not texts.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::registry {

class CacheError : public std::runtime_error {
 public:
  enum class Kind {
    Io,             // "IO error: "
    Database,       // "database error: "
    NotFound,       // "blob {digest} not found in cache"
    Corrupted,      // "cache corrupted: "
    InvalidDigest,  // "invalid digest format: "
  };
  // For NotFound the detail is the digest.
  CacheError(Kind kind, std::string_view detail);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class RegistryError : public std::runtime_error {
 public:
  enum class Kind {
    Distribution,   // "OCI distribution error: " and the client's text
    Cache,          // "cache error: " and the CacheError's text
    ImageNotFound,  // "image {image} not found in registry {registry}"
    AuthFailed,     // "authentication failed for registry {registry}: {reason}"
    Cancelled,      // "pull cancelled for image {image}"
  };
  // Distribution: the detail is the client's text. Cancelled: the image.
  RegistryError(Kind kind, std::string_view detail);
  explicit RegistryError(const CacheError& cause);
  static RegistryError image_not_found(std::string_view image, std::string_view registry);
  static RegistryError auth_failed(std::string_view registry, std::string_view reason);

  Kind kind() const noexcept { return kind_; }
  // The kind of the cache failure behind a Cache error.
  std::optional<CacheError::Kind> cache_kind() const noexcept { return cache_kind_; }

 private:
  RegistryError(Kind kind, std::string text, std::optional<CacheError::Kind> cache_kind);
  Kind kind_;
  std::optional<CacheError::Kind> cache_kind_;
};

}  // namespace orvane::registry
