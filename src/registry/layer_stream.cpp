#include "layer_stream.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "orvane/registry/blob.h"

namespace orvane::registry {
namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;

// A gzip layer of at most this many decoded bytes is inflated in one pass, about two and a
// half times as fast as zlib's streaming inflate; a larger one is streamed, to bound memory.
constexpr std::size_t kWholeInflateLimit = 16 * 1024 * 1024;

class PlainStream final : public LayerStream {
 public:
  explicit PlainStream(std::span<const std::byte> data) : data_(data) {}
  std::span<const std::byte> next() override { return std::exchange(data_, {}); }

 private:
  std::span<const std::byte> data_;
};

// A layer inflated in one pass, held in blob memory, whose huge pages spare the faults of
// filling a fresh buffer 4 KiB at a time: those cost more than the one-pass inflate saves.
class Inflated {
 public:
  explicit Inflated(std::size_t capacity)
      : capacity_(std::max<std::size_t>(capacity, 1)), buffer_(static_cast<std::byte*>(allocate_blob_memory(capacity_))) {}
  ~Inflated() { free_blob_memory(buffer_, capacity_); }
  Inflated(const Inflated&) = delete;
  Inflated& operator=(const Inflated&) = delete;

  std::byte* buffer() const noexcept { return buffer_; }
  std::span<const std::byte> bytes() const noexcept { return {buffer_, size_}; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t footprint() const { return blob_memory_size(capacity_); }
  void set_size(std::size_t size) noexcept { size_ = size; }

 private:
  const std::size_t capacity_;
  std::byte* const buffer_;
  std::size_t size_ = 0;
};

class WholeStream final : public LayerStream {
 public:
  explicit WholeStream(std::shared_ptr<const Inflated> inflated)
      : inflated_(std::move(inflated)), rest_(inflated_->bytes()) {}
  std::span<const std::byte> next() override { return std::exchange(rest_, {}); }

 private:
  std::shared_ptr<const Inflated> inflated_;
  std::span<const std::byte> rest_;
};

// Inflated layers by the digest of their compressed bytes, most recently used first: the
// replicas of one image unpack the same layers, and inflating them again only repeats work.
// Apart from the blob cache, which holds what a pull downloaded and lives as long as the pull.
class InflatedLayers {
 public:
  std::shared_ptr<const Inflated> find(std::string_view digest) {
    const std::lock_guard lock(mutex_);
    const auto found = locate(digest);
    if (found == entries_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found);
    return found->inflated;
  }
  // What is kept under `digest` from now on: the first of two unpacks that raced wins.
  std::shared_ptr<const Inflated> keep(std::string_view digest, std::shared_ptr<const Inflated> inflated) {
    const std::lock_guard lock(mutex_);
    if (const auto found = locate(digest); found != entries_.end()) return found->inflated;
    bytes_ += inflated->footprint();
    entries_.push_front(Entry{std::string(digest), inflated});
    while (bytes_ > kKeptBytes || entries_.size() > kKeptLayers) {
      bytes_ -= entries_.back().inflated->footprint();
      entries_.pop_back();
    }
    return inflated;
  }

 private:
  static constexpr std::size_t kKeptBytes = 32 * 1024 * 1024;
  static constexpr std::size_t kKeptLayers = 64;
  struct Entry {
    std::string digest;
    std::shared_ptr<const Inflated> inflated;
  };
  std::list<Entry>::iterator locate(std::string_view digest) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.digest == digest; });
  }

  std::mutex mutex_;
  std::list<Entry> entries_;
  std::size_t bytes_ = 0;
};

InflatedLayers& inflated_layers() {
  static InflatedLayers layers;
  return layers;
}

// The first gzip member decoded whole, into a buffer of the size its trailer's length field
// gives, when that fits the limit. Null when it does not, or when libdeflate refuses the data
// or the memory is not there: the streaming decoder then reads it, and reports any fault in
// its own words. Both decoders check the data's CRC; libdeflate skips a header CRC unchecked,
// which the digest of every pulled blob makes moot.
std::shared_ptr<Inflated> inflate_whole(std::span<const std::byte> data) {
  if (data.size() < 18) return nullptr;  // less than a gzip header and trailer
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(data[data.size() - 4 + i]) << (8 * i);
  if (length > kWholeInflateLimit) return nullptr;
  const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!decompressor) return nullptr;
  std::shared_ptr<Inflated> whole;
  try {
    whole = std::make_shared<Inflated>(length);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::size_t used = 0;
  std::size_t size = 0;
  // Passing `used` and `size` lets data follow the member and the member be shorter than the
  // field said, which it is when other data follows.
  if (libdeflate_gzip_decompress_ex(decompressor.get(), data.data(), data.size(), whole->buffer(), length, &used,
                                    &size) != LIBDEFLATE_SUCCESS) {
    return nullptr;
  }
  whole->set_size(size);
  return whole;
}

// A gzip layer inflated whole, found by `blob`'s digest or kept under it; null when it is
// streamed instead.
std::shared_ptr<const Inflated> inflated_layer(std::span<const std::byte> data, const Blob* blob) {
  const std::string digest = blob != nullptr ? blob->digest() : std::string();
  if (!digest.empty()) {
    if (std::shared_ptr<const Inflated> found = inflated_layers().find(digest)) return found;
  }
  std::shared_ptr<Inflated> whole = inflate_whole(data);
  // A buffer larger than what it holds came from a length field that other data stood in for.
  if (!whole || digest.empty() || whole->bytes().size() != whole->capacity()) return whole;
  return inflated_layers().keep(digest, std::move(whole));
}

// One gzip member; whatever follows its trailer is ignored.
class GzipStream final : public LayerStream {
 public:
  explicit GzipStream(std::span<const std::byte> data) : rest_(data), out_(kChunkBytes) {
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw StreamError("gzip decoder could not be created");
  }
  ~GzipStream() override { inflateEnd(&z_); }

  std::span<const std::byte> next() override {
    if (done_) return {};
    z_.next_out = reinterpret_cast<Bytef*>(out_.data());
    z_.avail_out = static_cast<uInt>(out_.size());
    while (z_.avail_out == out_.size()) {
      if (z_.avail_in == 0) {
        if (rest_.empty()) throw StreamError("invalid gzip data: unexpected end of data");
        const std::size_t take = std::min<std::size_t>(rest_.size(), std::numeric_limits<uInt>::max());
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(rest_.data()));
        z_.avail_in = static_cast<uInt>(take);
        rest_ = rest_.subspan(take);
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        throw StreamError(std::string("invalid gzip data: ") + (z_.msg != nullptr ? z_.msg : zError(rc)));
      }
    }
    return std::span<const std::byte>(out_.data(), out_.size() - z_.avail_out);
  }

 private:
  z_stream z_{};
  std::span<const std::byte> rest_;
  std::vector<std::byte> out_;
  bool done_ = false;
};

// Consecutive frames are one stream.
class ZstdStream final : public LayerStream {
 public:
  explicit ZstdStream(std::span<const std::byte> data) : in_{data.data(), data.size(), 0}, out_(kChunkBytes) {
    stream_ = ZSTD_createDStream();
    if (stream_ == nullptr) throw StreamError("zstd decompression failed: cannot allocate the decoder");
  }
  ~ZstdStream() override { ZSTD_freeDStream(stream_); }

  std::span<const std::byte> next() override {
    ZSTD_outBuffer out{out_.data(), out_.size(), 0};
    while (out.pos == 0) {
      if (in_.pos == in_.size && !output_pending_) {
        // A frame still open once all input is in and all output is out is truncated.
        if (frame_open_) throw StreamError("invalid zstd data: truncated frame");
        return {};
      }
      const std::size_t rc = ZSTD_decompressStream(stream_, &out, &in_);
      if (ZSTD_isError(rc)) throw StreamError(std::string("invalid zstd data: ") + ZSTD_getErrorName(rc));
      frame_open_ = rc != 0;
      output_pending_ = out.pos == out.size;  // a full buffer: the decoder may hold more
    }
    return std::span<const std::byte>(out_.data(), out.pos);
  }

 private:
  ZSTD_DStream* stream_ = nullptr;
  ZSTD_inBuffer in_;
  std::vector<std::byte> out_;
  bool frame_open_ = false;
  bool output_pending_ = false;
};

}  // namespace

std::unique_ptr<LayerStream> open_layer_stream(Compression compression, std::span<const std::byte> data,
                                               const Blob* blob) {
  switch (compression) {
    case Compression::Gzip:
      if (std::shared_ptr<const Inflated> whole = inflated_layer(data, blob)) {
        return std::make_unique<WholeStream>(std::move(whole));
      }
      return std::make_unique<GzipStream>(data);
    case Compression::Zstd:
      return std::make_unique<ZstdStream>(data);
    case Compression::None:
      break;
  }
  return std::make_unique<PlainStream>(data);
}

}  // namespace orvane::registry
