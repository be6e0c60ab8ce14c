#pragma once
// Per-container resource samples and the interface of the sources that produce them for the
// metrics collector. Sources are shared objects; the collector calls one at a time.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::scheduler {

struct MetricsSample {
  std::optional<double> rps;  // requests per second; absent when the source cannot tell
  std::chrono::steady_clock::time_point timestamp;
  double cpu_percent = 0;  // of all CPUs the process may use, since the container's previous sample
  std::uint64_t memory_bytes = 0;
  std::uint64_t memory_limit = 0;  // all bits set: unlimited
};

class MetricsSource {
 public:
  virtual ~MetricsSource() = default;
  // The samples of the service's containers. Throws SchedulerError(MetricsCollection) when
  // there are none.
  virtual boost::asio::awaitable<std::vector<MetricsSample>> collect(std::string service) = 0;
  virtual std::string name() const = 0;
};

}  // namespace orvane::scheduler
