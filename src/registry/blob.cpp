#include "orvane/registry/blob.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace orvane::registry {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From half a huge page up, a buffer is rounded up to whole huge pages: the memory that wastes
// costs less than faulting in hundreds of small pages.
constexpr std::size_t kHugeFrom = kHugePage / 2;

std::size_t huge_size(std::size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

std::size_t blob_memory_size(std::size_t n) { return n < kHugeFrom ? n : huge_size(n); }

void* allocate_blob_memory(std::size_t n) {
  if (n < kHugeFrom) return ::operator new(n);
  const std::size_t size = huge_size(n);
  void* p = std::aligned_alloc(kHugePage, size);
  if (p == nullptr) throw std::bad_alloc();
  // Advice only: without huge pages the buffer still works, with more faults.
  ::madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void free_blob_memory(void* p, std::size_t n) noexcept {
  if (n < kHugeFrom) {
    ::operator delete(p);
  } else {
    std::free(p);
  }
}

Blob::Blob(std::span<const std::byte> bytes)
    : content_(std::make_shared<const Content>(Content{BlobBytes(bytes.begin(), bytes.end()), {}})) {}

Blob::Blob(std::size_t size, std::byte fill) : content_(std::make_shared<const Content>(Content{BlobBytes(size, fill), {}})) {}

std::span<const std::byte> Blob::bytes() const noexcept {
  if (!content_) return {};
  return content_->bytes;
}

bool Blob::operator==(const Blob& other) const noexcept { return std::ranges::equal(bytes(), other.bytes()); }

std::string Blob::digest() const {
  if (content_ && !content_->digest.empty()) return content_->digest;
  return sha256_digest(bytes());
}

void BlobBuilder::append(std::span<const std::byte> piece) {
  bytes_.insert(bytes_.end(), piece.begin(), piece.end());
  hash_.update(piece);
}

Blob BlobBuilder::finish() && {
  return Blob(std::make_shared<const Blob::Content>(Blob::Content{std::move(bytes_), hash_.finish()}));
}

}  // namespace orvane::registry
