/*
 * Builds the messages for CacheError and RegistryError from a kind and a detail text, each kind
 * adding its own prefix. A RegistryError can wrap a CacheError: its message then embeds the
 * cause's full text, and it keeps the cause's kind in cache_kind_ so callers can still tell cache
 * failures apart. ImageNotFound and AuthFailed messages come from named constructors that combine
 * two texts.
 */
#include "orvane/registry/registry_error.h"

namespace orvane::registry {
namespace {

std::string cache_text(CacheError::Kind kind, std::string_view detail) {
  switch (kind) {
    case CacheError::Kind::Io:
      return "IO error: " + std::string(detail);
    case CacheError::Kind::Database:
      return "database error: " + std::string(detail);
    case CacheError::Kind::NotFound:
      return "blob " + std::string(detail) + " not found in cache";
    case CacheError::Kind::Corrupted:
      return "cache corrupted: " + std::string(detail);
    case CacheError::Kind::InvalidDigest:
      return "invalid digest format: " + std::string(detail);
  }
  // This is reached only for a kind value outside the listed enumerators, and the detail then
  // stands alone.
  return std::string(detail);
}

std::string registry_text(RegistryError::Kind kind, std::string_view detail) {
  switch (kind) {
    case RegistryError::Kind::Distribution:
      return "OCI distribution error: " + std::string(detail);
    case RegistryError::Kind::Cache:
      return "cache error: " + std::string(detail);
    case RegistryError::Kind::Cancelled:
      return "pull cancelled for image " + std::string(detail);
    case RegistryError::Kind::ImageNotFound:
    case RegistryError::Kind::AuthFailed:
      // If these kinds reach the general constructor, their detail is used unprefixed as the whole
      // message.
      break;  // built by their named constructors
  }
  return std::string(detail);
}

}  // namespace

CacheError::CacheError(Kind kind, std::string_view detail)
    : std::runtime_error(cache_text(kind, detail)), kind_(kind) {}

RegistryError::RegistryError(Kind kind, std::string text, std::optional<CacheError::Kind> cache_kind)
    : std::runtime_error(std::move(text)), kind_(kind), cache_kind_(cache_kind) {}

RegistryError::RegistryError(Kind kind, std::string_view detail)
    : RegistryError(kind, registry_text(kind, detail), std::nullopt) {}

RegistryError::RegistryError(const CacheError& cause)
    : RegistryError(Kind::Cache, "cache error: " + std::string(cause.what()), cause.kind()) {}

RegistryError RegistryError::image_not_found(std::string_view image, std::string_view registry) {
  return RegistryError(Kind::ImageNotFound,
                       "image " + std::string(image) + " not found in registry " + std::string(registry),
                       std::nullopt);
}

RegistryError RegistryError::auth_failed(std::string_view registry, std::string_view reason) {
  return RegistryError(Kind::AuthFailed,
                       "authentication failed for registry " + std::string(registry) + ": " + std::string(reason),
                       std::nullopt);
}

}  // namespace orvane::registry
