#include "layer_stream.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <string>
#include <vector>

namespace orvane::registry {
namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;

class PlainStream final : public LayerStream {
 public:
  explicit PlainStream(std::span<const std::byte> data) : data_(data) {}
  std::span<const std::byte> next() override { return std::exchange(data_, {}); }

 private:
  std::span<const std::byte> data_;
};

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

std::unique_ptr<LayerStream> open_layer_stream(Compression compression, std::span<const std::byte> data) {
  switch (compression) {
    case Compression::Gzip:
      return std::make_unique<GzipStream>(data);
    case Compression::Zstd:
      return std::make_unique<ZstdStream>(data);
    case Compression::None:
      break;
  }
  return std::make_unique<PlainStream>(data);
}

}  // namespace orvane::registry
