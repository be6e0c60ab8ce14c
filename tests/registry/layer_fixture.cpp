/*
 * Builds layer blobs for tests with libarchive, zlib and zstd. tar writes a pax archive into a
 * byte vector through the append callback, and gzip and zstd compress such bytes in one pass. The
 * small factory functions fill TarEntry values with a type and a default mode, which tar then maps
 * onto libarchive file types.
 */
#include "layer_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <stdexcept>

namespace orvane::registry::fixtures {
namespace {

// libarchive write callback: user is the output vector given to archive_write_open, every byte is
// appended to it, and the full size is reported as written.
la_ssize_t append(archive*, void* user, const void* buffer, std::size_t size) {
  auto* out = static_cast<Bytes*>(user);
  const auto* bytes = static_cast<const std::byte*>(buffer);
  out->insert(out->end(), bytes, bytes + size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

TarEntry file(std::string path, std::string content, mode_t mode) {
  return {TarEntry::Type::File, std::move(path), std::move(content), "", mode};
}
TarEntry directory(std::string path, mode_t mode) { return {TarEntry::Type::Directory, std::move(path), "", "", mode}; }
TarEntry symlink(std::string path, std::string target) {
  // Symlinks get mode 0777 and no content.
  return {TarEntry::Type::Symlink, std::move(path), "", std::move(target), 0777};
}
TarEntry hardlink(std::string path, std::string target) {
  return {TarEntry::Type::Hardlink, std::move(path), "", std::move(target), 0644};
}
TarEntry fifo(std::string path) { return {TarEntry::Type::Fifo, std::move(path), "", "", 0644}; }

Bytes tar(const std::vector<TarEntry>& entries) {
  Bytes out;
  std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  // Names as raw bytes, so that a test can write names that are not UTF-8.
  archive_write_set_format_option(writer.get(), "pax", "hdrcharset", "BINARY");
  // One byte per last block, so the output is not padded out to a full record and ends right after
  // the end-of-archive blocks.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  // All writes go straight into out through append; there are no open or close callbacks.
  archive_write_open(writer.get(), &out, nullptr, append, nullptr);
  for (const TarEntry& e : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    switch (e.type) {
      case TarEntry::Type::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // Only regular files get a size; every other type is written with none.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Type::Directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.link.c_str());
        break;
      // A hard link is written as a regular-file entry with a link target and no size, so it has
      // no body.
      case TarEntry::Type::Hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.link.c_str());
        break;
      case TarEntry::Type::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    // A refused header throws with libarchive's own message; the unique_ptr still frees the
    // writer.
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
    // Data is written only for non-empty content; links, directories and FIFOs carry none.
    if (!e.content.empty()) archive_write_data(writer.get(), e.content.data(), e.content.size());
  }
  archive_write_close(writer.get());
  return out;
}

Bytes gzip(const Bytes& data) {
  z_stream z{};
  // 16 + MAX_WBITS selects a gzip wrapper instead of a zlib one.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Sized so that a single Z_FINISH call can finish the whole stream; if deflate stops short of
  // Z_STREAM_END, this throws.
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  // Trims the buffer to the bytes deflate actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes zstd(const Bytes& data, std::size_t frames) {
  Bytes out;
  // Adding one keeps frames * part above the size, e.g. 10 bytes in 3 frames gives parts of 4, 4
  // and 2. Small inputs can give fewer frames than asked: 3 bytes in 4 frames gives 3 frames of 1.
  // Empty data gives no frame and an empty result.
  const std::size_t part = data.size() / frames + 1;
  for (std::size_t at = 0; at < data.size(); at += part) {
    const std::size_t n = std::min(part, data.size() - at);
    Bytes frame(ZSTD_compressBound(n));
    // Level 3; each chunk is compressed as an independent frame, and the frames are concatenated
    // below.
    const std::size_t size = ZSTD_compress(frame.data(), frame.size(), data.data() + at, n, 3);
    if (ZSTD_isError(size)) throw std::runtime_error("zstd failed");
    out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
  }
  return out;
}

Bytes bytes_of(std::string_view text) {
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  return Bytes(p, p + text.size());
}

}  // namespace orvane::registry::fixtures
