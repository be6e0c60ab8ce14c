#pragma once
// Lays image layers (tar archives, plain, gzip or zstd) over a container root file system, with
// whiteouts. Every path is resolved inside the root: symbolic links that earlier entries made are
// followed as if the root were "/", and nothing outside it is created, changed or removed.
// One unpacker serves one task at a time; its calls block on file-system work.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

namespace orvane::registry {

class Blob;

enum class Compression { None, Gzip, Zstd };

// The listed layer media types decide; any other text falls back to detect_compression.
Compression compression_from_media_type(std::string_view media_type, std::span<const std::byte> data);
// zstd or gzip magic at the start; anything else, and fewer than 4 bytes, is a plain archive.
Compression detect_compression(std::span<const std::byte> data);

// True when the directory can be listed and holds at least one entry.
bool dir_has_entries(const std::filesystem::path& directory);

class LayerUnpacker {
 public:
  explicit LayerUnpacker(std::filesystem::path rootfs) : rootfs_(std::move(rootfs)) {}

  // Applies one layer, lowest layer first. Unsafe entry paths are skipped with a warning;
  // device nodes and FIFOs are skipped. Throws RegistryError (kind Cache, cache kind Io) at the
  // first failure, leaving whatever was written before it.
  void unpack_layer(std::span<const std::byte> data, std::string_view media_type) const;
  // The same for a pulled blob, whose digest lets replicas of one image share the work of
  // inflating it.
  void unpack_layer(const Blob& blob, std::string_view media_type) const;

  const std::filesystem::path& rootfs() const noexcept { return rootfs_; }

 private:
  std::filesystem::path rootfs_;
};

}  // namespace orvane::registry
