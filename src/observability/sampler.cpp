#include "sampler.h"

#include <cmath>

namespace orvane::observability {

Sampler::Sampler(double ratio) {
  if (ratio >= 1.0) {
    kind_ = Kind::Always;
  } else if (ratio > 0.0) {
    kind_ = Kind::Ratio;
    // ratio < 1, so the product stays below 2^64; ldexp is exact.
    bound_ = static_cast<std::uint64_t>(std::ldexp(ratio, 64));
  } else {
    kind_ = Kind::Never;  // also NaN, which fails both comparisons above
  }
}

bool Sampler::samples(const TraceId& trace_id) const noexcept {
  switch (kind_) {
    case Kind::Always: return true;
    case Kind::Never: return false;
    case Kind::Ratio: break;
  }
  std::uint64_t low = 0;
  for (std::size_t i = 8; i < trace_id.size(); ++i) low = (low << 8) | trace_id[i];
  return low < bound_;
}

}  // namespace orvane::observability
