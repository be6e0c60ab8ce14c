#pragma once
// The decoded bytes of a layer blob, produced chunk by chunk so that a large compressed layer is
// never inflated whole in memory; a gzip layer of up to 16 MiB decoded is, which is faster.
// A stream is used by one thread at a time.

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>

#include "orvane/registry/blob.h"
#include "orvane/registry/layer_unpacker.h"

namespace orvane::registry {

// Corrupt or truncated compressed data; what() is the decoder's own text.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LayerStream {
 public:
  virtual ~LayerStream() = default;
  // The next decoded bytes, valid until the following call; empty at the end of the data.
  // Throws StreamError.
  virtual std::span<const std::byte> next() = 0;
};

// `data` must outlive the stream. `blob`, when given, holds `data`: a small gzip layer inflated
// under its digest before is not inflated again. May be called from any thread.
// Throws StreamError when the decoder cannot be created.
std::unique_ptr<LayerStream> open_layer_stream(Compression compression, std::span<const std::byte> data,
                                               const Blob* blob = nullptr);

}  // namespace orvane::registry
