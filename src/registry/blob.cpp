#include "orvane/registry/blob.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace orvane::registry {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t huge_size(std::size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocate_blob_memory(std::size_t n) {
  if (n < kHugePage) return ::operator new(n);
  const std::size_t size = huge_size(n);
  void* p = std::aligned_alloc(kHugePage, size);
  if (p == nullptr) throw std::bad_alloc();
  // Advice only: without huge pages the buffer still works, with more faults.
  ::madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void free_blob_memory(void* p, std::size_t n) noexcept {
  if (n < kHugePage) {
    ::operator delete(p);
  } else {
    std::free(p);
  }
}

}  // namespace orvane::registry
