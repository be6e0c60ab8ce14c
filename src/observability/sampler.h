#pragma once
// Which traces are exported, decided by the trace id alone: every span of a trace gets the same
// answer, and a parent's decision is never consulted. Immutable, so shared freely.

#include <cstdint>

#include "span_record.h"

namespace orvane::observability {

class Sampler {
 public:
  // 1.0 or more: every trace; 0.0 or less (and NaN): none; otherwise that fraction of trace ids.
  explicit Sampler(double ratio);

  bool samples(const TraceId& trace_id) const noexcept;
  bool samples_none() const noexcept { return kind_ == Kind::Never; }

 private:
  enum class Kind { Always, Never, Ratio };
  Kind kind_;
  // A trace is sampled when the last 8 bytes of its id, read big-endian, fall below this.
  std::uint64_t bound_ = 0;
};

}  // namespace orvane::observability
