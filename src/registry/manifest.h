#pragma once
// The manifest documents of the distribution protocol, read from their JSON: image manifests
// (OCI and Docker schema 2) and image indexes (OCI index, Docker manifest list).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::registry {

inline constexpr std::string_view kDockerManifest = "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr std::string_view kDockerManifestList = "application/vnd.docker.distribution.manifest.list.v2+json";
inline constexpr std::string_view kOciManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr std::string_view kOciIndex = "application/vnd.oci.image.index.v1+json";

enum class ManifestKind { Image, Index };

struct Descriptor {
  std::string media_type;
  std::string digest;
  std::uint64_t size = 0;
  std::optional<std::string> os;            // of an index entry's platform
  std::optional<std::string> architecture;  // likewise
};

struct ImageManifest {
  Descriptor config;
  std::vector<Descriptor> layers;
};

// The kind of a media type (parameters after ";" ignored); none for any other type.
std::optional<ManifestKind> manifest_kind(std::string_view media_type);
// The document's own "mediaType", or the empty text.
std::string body_media_type(std::string_view body);

// Throw RegistryError Distribution ("invalid manifest: ...") for malformed documents.
ImageManifest parse_image_manifest(std::string_view body);
std::vector<Descriptor> parse_index(std::string_view body);

}  // namespace orvane::registry
