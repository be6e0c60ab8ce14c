#pragma once
// A bounded queue of ended spans with many producers and one consumer that never locks: a
// producer claims a slot with one compare-and-swap, so closing a span never waits for another
// thread, however the consumer is scheduled. The slots are allocated once, up front.

#include <atomic>
#include <cstddef>
#include <memory>

#include "span_record.h"

namespace orvane::observability {

class SpanRing {
 public:
  explicit SpanRing(std::size_t capacity);

  // Any thread. False, and the span left as it was, when the ring is full.
  bool push(SpanRecord& span);
  // The one consumer thread only. False when the ring is empty.
  bool pop(SpanRecord& out);
  // Exact when no push is under way.
  std::size_t size() const noexcept;

 private:
  // A slot holds sequence == its position while free for the producer of that position, and
  // position + 1 once filled; the consumer frees it for the position one lap later.
  struct Slot {
    std::atomic<std::size_t> sequence;
    SpanRecord span;
  };

  const std::size_t capacity_;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};  // next position to fill
  alignas(64) std::atomic<std::size_t> tail_{0};  // next position to take
};

}  // namespace orvane::observability
