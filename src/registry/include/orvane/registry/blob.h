#pragma once
// The bytes of one image blob: immutable, and shared by every copy, so the cache and each pull
// that returns the blob hold one buffer. Large buffers live in memory advised for transparent
// huge pages: filling a fresh buffer of many megabytes 4 KiB page by page costs more in page
// faults than downloading it.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvane/registry/digest.h"

namespace orvane::registry {

void* allocate_blob_memory(std::size_t bytes);
void free_blob_memory(void* p, std::size_t bytes) noexcept;
// The memory a buffer of `bytes` from allocate_blob_memory takes.
std::size_t blob_memory_size(std::size_t bytes);

template <class T>
struct BlobAllocator {
  using value_type = T;

  BlobAllocator() = default;
  template <class U>
  BlobAllocator(const BlobAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_blob_memory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_blob_memory(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const BlobAllocator<U>&) const noexcept {
    return true;
  }
};

using BlobBytes = std::vector<std::byte, BlobAllocator<std::byte>>;

class Blob {
 public:
  Blob() = default;
  explicit Blob(std::span<const std::byte> bytes);
  Blob(std::size_t size, std::byte fill);

  const std::byte* data() const noexcept { return bytes().data(); }
  std::size_t size() const noexcept { return bytes().size(); }
  bool empty() const noexcept { return bytes().empty(); }
  operator std::span<const std::byte>() const noexcept { return bytes(); }
  bool operator==(const Blob& other) const noexcept;

  // "sha256:..." of the bytes: hashed now, unless the bytes were hashed as they arrived.
  std::string digest() const;

 private:
  friend class BlobBuilder;
  struct Content {
    BlobBytes bytes;
    std::string digest;  // empty until known
  };
  explicit Blob(std::shared_ptr<const Content> content) : content_(std::move(content)) {}
  std::span<const std::byte> bytes() const noexcept;

  std::shared_ptr<const Content> content_;
};

// Builds a blob piece by piece, hashing each piece as it comes.
class BlobBuilder {
 public:
  void reserve(std::size_t size) { bytes_.reserve(size); }
  void append(std::span<const std::byte> piece);
  Blob finish() &&;  // once

 private:
  BlobBytes bytes_;
  Sha256 hash_;
};

}  // namespace orvane::registry
