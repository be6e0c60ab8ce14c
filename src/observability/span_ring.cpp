/*
 * Implements the ring through per-slot sequence numbers that count upward forever and are reduced
 * modulo the capacity to find a slot. A producer and the consumer only touch a slot once its
 * sequence has the value that belongs to their position, and each handoff is published with
 * release and read with acquire.
 */
#include "span_ring.h"

namespace orvane::observability {

SpanRing::SpanRing(std::size_t capacity) : capacity_(capacity), slots_(std::make_unique<Slot[]>(capacity)) {
  for (std::size_t i = 0; i < capacity_; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
}

bool SpanRing::push(SpanRecord& span) {
  std::size_t position = head_.load(std::memory_order_relaxed);
  while (true) {
    Slot& slot = slots_[position % capacity_];
    const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
    // Capacity 4 and position 5 use slot 1. That slot is free for this producer only while its
    // sequence is 5.
    if (sequence == position) {
      if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        slot.span = std::move(span);
        slot.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
      // The compare-and-swap reloaded position.
    } else if (sequence < position) {
      return false;  // the slot still holds the span of the lap before: full
    } else {
      position = head_.load(std::memory_order_relaxed);
    }
  }
}

bool SpanRing::pop(SpanRecord& out) {
  const std::size_t position = tail_.load(std::memory_order_relaxed);
  Slot& slot = slots_[position % capacity_];
  if (slot.sequence.load(std::memory_order_acquire) != position + 1) return false;
  out = std::move(slot.span);
  slot.span = SpanRecord{};
  // With capacity 4, the slot taken at position 5 now opens for position 9, one lap later.
  slot.sequence.store(position + capacity_, std::memory_order_release);
  tail_.store(position + 1, std::memory_order_release);
  return true;
}

std::size_t SpanRing::size() const noexcept {
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  const std::size_t head = head_.load(std::memory_order_acquire);
  // A head read after a newer tail could seem smaller than the tail, so the difference is clamped
  // at zero.
  return head > tail ? head - tail : 0;
}

}  // namespace orvane::observability
