#pragma once
// The bytes of one image blob. Large blobs live in memory advised for transparent huge pages:
// filling a fresh buffer of many megabytes 4 KiB page by page costs more in page faults than
// downloading it.

#include <cstddef>
#include <vector>

namespace orvane::registry {

void* allocate_blob_memory(std::size_t bytes);
void free_blob_memory(void* p, std::size_t bytes) noexcept;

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

using Blob = std::vector<std::byte, BlobAllocator<std::byte>>;

}  // namespace orvane::registry
