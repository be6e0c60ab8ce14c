#pragma once
// Builds layer blobs for tests: a tar archive (pax) from a list of entries, then optionally
// gzip- or zstd-compressed.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::registry::fixtures {

using Bytes = std::vector<std::byte>;

struct TarEntry {
  enum class Type { File, Directory, Symlink, Hardlink, Fifo };
  Type type = Type::File;
  std::string path;
  std::string content;  // file content
  std::string link;     // symlink or hard-link target
  mode_t mode = 0644;
};

TarEntry file(std::string path, std::string content, mode_t mode = 0644);
TarEntry directory(std::string path, mode_t mode = 0755);
TarEntry symlink(std::string path, std::string target);
TarEntry hardlink(std::string path, std::string target);
TarEntry fifo(std::string path);

Bytes tar(const std::vector<TarEntry>& entries);
Bytes gzip(const Bytes& data);
// Each part becomes a zstd frame of its own, one after the other.
Bytes zstd(const Bytes& data, std::size_t frames = 1);

Bytes bytes_of(std::string_view text);

}  // namespace orvane::registry::fixtures
