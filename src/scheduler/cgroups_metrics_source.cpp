/*
 * Reads container CPU and memory counters from cgroup files, works out how many CPUs this process
 * may use, and turns successive readings of one container into a CPU percentage. read_cgroup_usage
 * takes the unified files when cpu.stat exists and otherwise falls back to the v1 cpuacct and
 * memory controllers. usable_cpu_count combines the effective cpuset (or the affinity mask) with
 * the cpu.max quota, and the constructor takes that count once. collect lists a service's
 * containers and asks the stats provider for each one. It measures each reading against that
 * container's previous reading in previous_stats_, then stores the new reading in its place.
 */
#include "orvane/scheduler/cgroups_metrics_source.h"

#include <sched.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "orvane/observability/log.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

namespace obs = orvane::observability;
constexpr std::string_view kTarget = "scheduler::metrics";

// All bits set, the value ContainerUsage and MetricsSample treat as an unlimited memory limit.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
// The v1 memory controller's "no limit": the largest page-aligned signed 64-bit value.
constexpr std::uint64_t kV1NoLimit = 9223372036854771712ULL;

// The one reader of cgroup and proc files.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Opening failures report the errno left by the failed open; an empty file is not an error and
  // yields an empty string.
  if (!in) throw std::system_error(errno, std::system_category(), "failed to read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  // bad() catches a failure while copying the stream, which has no errno of its own, so EIO is
  // reported instead.
  if (in.bad()) throw std::system_error(EIO, std::system_category(), "failed to read " + path.string());
  return text.str();
}

// Turns any read failure into nullopt, for files whose absence has a fallback (the membership
// file, cpuset and quota files).
std::optional<std::string> read_text(const std::filesystem::path& path) {
  try {
    return read_file(path);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  // All-blank or empty text gives an empty view; otherwise the slice between the first and last
  // non-blank, so " 12\n" becomes "12".
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Digits only, within 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  // Only a leading decimal digit passes, so empty text, a sign or a leading blank give nothing.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflowing value or trailing characters ("12kB", "max") give nothing rather than a partial
  // number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A counter of a container's cgroup: digits after an optional "+".
std::optional<std::uint64_t> counter(std::string_view text) {
  // Exactly one "+" is dropped; "++5" still fails in number.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return number(text);
}

// Returns the second field of the first line starting with "usage_usec"; 0 when there is no such
// line, no value, or a value that is not a number.
std::uint64_t usage_usec(const std::string& cpu_stat) {
  std::istringstream lines(cpu_stat);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("usage_usec")) continue;
    std::istringstream fields(line);
    std::string key;
    std::string value;
    if (!(fields >> key >> value)) return 0;
    return counter(value).value_or(0);
  }
  return 0;
}

// "0-3,6,8-9": 7 CPUs; nothing for text that does not read.
std::optional<std::uint64_t> cpu_list_count(std::string_view list) {
  list = trimmed(list);
  if (list.empty()) return std::nullopt;
  std::uint64_t total = 0;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view range = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    const auto dash = range.find('-');
    const auto low = number(range.substr(0, dash));
    const auto high = dash == std::string_view::npos ? low : number(range.substr(dash + 1));
    // One bad piece makes the whole list unreadable: an empty piece ("1,,2"), a non-number, or a
    // reversed range ("5-3").
    if (!low || !high || *high < *low) return std::nullopt;
    // For "0-3,6,8-9": 0-3 adds 4, 6 adds 1 (low and high are equal), 8-9 adds 2, giving 7.
    total += *high - *low + 1;
  }
  return total;
}

// "400000 100000": 4 CPUs; "max 100000" or anything unreadable: no quota.
std::optional<std::uint64_t> quota_cpus(std::string_view cpu_max) {
  cpu_max = trimmed(cpu_max);
  const auto blank = cpu_max.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto quota = number(cpu_max.substr(0, blank));
  const auto period = number(trimmed(cpu_max.substr(blank + 1)));
  if (!quota || !period || *period == 0) return std::nullopt;
  // Rounds up, so a fractional quota still grants a whole CPU: "150000 100000" gives (150000 +
  // 99999) / 100000 = 2.
  return (*quota + *period - 1) / *period;
}

std::uint64_t affinity_count() {
  cpu_set_t set;
  // Pid 0 asks for the calling thread's mask; if the call fails, hardware_concurrency may be 0,
  // which usable_cpu_count raises to 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<std::uint64_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

std::string container_key(const ContainerRef& container) {
  // "web" replica 2 becomes "web-2"; a re-created replica with the same number reuses its
  // predecessor's key.
  return container.service + "-" + std::to_string(container.replica);
}

}  // namespace

ContainerUsage read_cgroup_usage(const std::filesystem::path& cgroup_root, const std::filesystem::path& group) {
  namespace fs = std::filesystem;
  const fs::path unified = cgroup_root / group;
  const fs::path v1_cpu = cgroup_root / "cpuacct" / group / "cpuacct.usage";
  std::error_code ignored;
  ContainerUsage usage;
  // The v1 files are used only when the unified cpu.stat is absent and cpuacct.usage exists;
  // errors from exists count as absent. With neither present the unified branch runs and its reads
  // throw.
  if (!fs::exists(unified / "cpu.stat", ignored) && fs::exists(v1_cpu, ignored)) {
    const fs::path memory = cgroup_root / "memory" / group;
    // cpuacct.usage counts nanoseconds; dividing by 1000 gives microseconds, the unit of
    // cpu.stat's usage_usec.
    usage.cpu_usage_usec = counter(trimmed(read_file(v1_cpu))).value_or(0) / 1000;
    usage.memory_bytes = counter(trimmed(read_file(memory / "memory.usage_in_bytes"))).value_or(0);
    const std::optional<std::uint64_t> limit = counter(trimmed(read_file(memory / "memory.limit_in_bytes")));
    // An unreadable limit, or one at or above the v1 no-limit value, is stored as kUnlimited.
    usage.memory_limit = !limit || *limit >= kV1NoLimit ? kUnlimited : *limit;
  } else {
    // All three files are read before any parsing, so a missing one throws before usage is filled
    // in.
    const std::string cpu_stat = read_file(unified / "cpu.stat");
    const std::string current = read_file(unified / "memory.current");
    const std::string max = read_file(unified / "memory.max");
    usage.cpu_usage_usec = usage_usec(cpu_stat);
    usage.memory_bytes = counter(trimmed(current)).value_or(0);
    // memory.max holds "max" when there is no limit, which fails number and so becomes kUnlimited.
    usage.memory_limit = counter(trimmed(max)).value_or(kUnlimited);
  }
  // Stamped after the reads on the steady clock; cpu_percent divides by the difference of two such
  // stamps.
  usage.timestamp = std::chrono::steady_clock::now();
  return usage;
}

std::filesystem::path own_cgroup_dir(const std::filesystem::path& root) {
  const std::optional<std::string> membership = read_text("/proc/self/cgroup");
  if (!membership) return root;
  std::istringstream lines(*membership);
  for (std::string line; std::getline(lines, line);) {
    // Only the unified-hierarchy entry ("0::/orvane/web-0") is used; v1 lines carry a hierarchy
    // number and controller names.
    if (!line.starts_with("0::/")) continue;
    // substr(4) drops the leading slash, since joining an absolute path would replace root instead
    // of extending it.
    std::filesystem::path dir = root / std::string_view(line).substr(4);
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
  return root;
}

std::uint64_t usable_cpu_count(const std::filesystem::path& cgroup_dir) {
  std::optional<std::uint64_t> cpus;
  // An unreadable file or an unreadable list leaves cpus empty, so the affinity mask is used
  // instead.
  if (auto list = read_text(cgroup_dir / "cpuset.cpus.effective")) cpus = cpu_list_count(*list);
  std::uint64_t count = cpus ? *cpus : affinity_count();
  if (auto cpu_max = read_text(cgroup_dir / "cpu.max")) {
    // The quota only lowers the count: cpuset "0-7" with cpu.max "250000 100000" gives 3, and "max
    // 100000" caps nothing.
    if (auto quota = quota_cpus(*cpu_max); quota && *quota < count) count = *quota;
  }
  return count == 0 ? 1 : count;
}

CgroupsMetricsSource::CgroupsMetricsSource(std::shared_ptr<ContainerListProvider> container_list,
                                           std::shared_ptr<ContainerStatsProvider> stats_provider,
                                           const std::filesystem::path& cgroup_dir)
    : container_list_(std::move(container_list)),
      stats_provider_(std::move(stats_provider)),
      cpu_count_(usable_cpu_count(cgroup_dir)) {}

double CgroupsMetricsSource::cpu_percent(const std::string& key, const ContainerUsage& now) const {
  return previous_stats_.read([&](const auto& previous) {
    const auto found = previous.find(key);
    // A container's first reading has nothing to compare with and reports 0.
    if (found == previous.end()) return 0.0;
    const ContainerUsage& before = found->second;
    // A smaller counter means the container was re-created: no usage can be told this time.
    const std::uint64_t used =
        now.cpu_usage_usec >= before.cpu_usage_usec ? now.cpu_usage_usec - before.cpu_usage_usec : 0;
    // A reading stamped earlier than the stored one reports 0 instead of a negative interval.
    if (now.timestamp < before.timestamp) return 0.0;
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now.timestamp - before.timestamp).count());
    if (elapsed == 0 || cpu_count_ == 0) return 0.0;
    // With 200000 µs used over 1000000 µs elapsed on 4 CPUs: 200000 / 4000000 × 100 = 5%; one
    // container keeping all 4 CPUs busy reads 100.
    return static_cast<double>(used) / static_cast<double>(elapsed * cpu_count_) * 100.0;
  });
}

boost::asio::awaitable<std::vector<MetricsSample>> CgroupsMetricsSource::collect(std::string service) {
  const std::vector<ContainerRef> containers = co_await container_list_->list_containers(service);
  if (containers.empty()) {
    obs::debug(kTarget, "No containers found for service", {{"service", service}});
    // No containers at all is an error, as MetricsSource requires, not an empty result.
    throw SchedulerError(SchedulerError::Kind::MetricsCollection, "No containers found for service: " + service);
  }
  std::vector<MetricsSample> samples;
  samples.reserve(containers.size());
  for (const ContainerRef& container : containers) {
    const std::string key = container_key(container);
    std::optional<ContainerUsage> usage;
    std::string failure;
    try {
      usage = co_await stats_provider_->get_container_stats(container);
    } catch (const std::exception& e) {
      // A failing container is logged and skipped; its stored reading stays, so its next success
      // is measured over the longer interval.
      failure = e.what();
    }
    if (!usage) {
      obs::debug(kTarget, "Failed to get container stats", {{"container", key}, {"error", failure}});
      continue;
    }
    // The percentage must be taken before the write below replaces the reading it is measured
    // against; the two are separate lock sections, so concurrent collects of one container could
    // interleave.
    const double cpu = cpu_percent(key, *usage);
    previous_stats_.write([&](auto& previous) { previous.insert_or_assign(key, *usage); });
    // Cgroups cannot tell request rates, so rps stays absent.
    samples.push_back(MetricsSample{std::nullopt, usage->timestamp, cpu, usage->memory_bytes, usage->memory_limit});
  }
  // Fails only when every listed container failed.
  if (samples.empty()) {
    throw SchedulerError(SchedulerError::Kind::MetricsCollection,
                         "Failed to collect metrics from any container for service: " + service);
  }
  obs::debug(kTarget, "Collected cgroups metrics",
             {{"service", service}, {"container_count", containers.size()}, {"metrics_collected", samples.size()}});
  co_return samples;
}

}  // namespace orvane::scheduler
