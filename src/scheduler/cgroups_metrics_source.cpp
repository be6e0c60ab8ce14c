#include "orvane/scheduler/cgroups_metrics_source.h"

#include <sched.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "orvane/observability/log.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

namespace obs = orvane::observability;
constexpr std::string_view kTarget = "scheduler::metrics";

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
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
    if (!low || !high || *high < *low) return std::nullopt;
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
  return (*quota + *period - 1) / *period;
}

std::uint64_t affinity_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<std::uint64_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

std::string container_key(const ContainerRef& container) {
  return container.service + "-" + std::to_string(container.replica);
}

}  // namespace

std::filesystem::path own_cgroup_dir(const std::filesystem::path& root) {
  const std::optional<std::string> membership = read_text("/proc/self/cgroup");
  if (!membership) return root;
  std::istringstream lines(*membership);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("0::/")) continue;
    std::filesystem::path dir = root / std::string_view(line).substr(4);
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
  return root;
}

std::uint64_t usable_cpu_count(const std::filesystem::path& cgroup_dir) {
  std::optional<std::uint64_t> cpus;
  if (auto list = read_text(cgroup_dir / "cpuset.cpus.effective")) cpus = cpu_list_count(*list);
  std::uint64_t count = cpus ? *cpus : affinity_count();
  if (auto cpu_max = read_text(cgroup_dir / "cpu.max")) {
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
    if (found == previous.end()) return 0.0;
    const ContainerUsage& before = found->second;
    // A smaller counter means the container was re-created: no usage can be told this time.
    const std::uint64_t used =
        now.cpu_usage_usec >= before.cpu_usage_usec ? now.cpu_usage_usec - before.cpu_usage_usec : 0;
    if (now.timestamp < before.timestamp) return 0.0;
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now.timestamp - before.timestamp).count());
    if (elapsed == 0 || cpu_count_ == 0) return 0.0;
    return static_cast<double>(used) / static_cast<double>(elapsed * cpu_count_) * 100.0;
  });
}

boost::asio::awaitable<std::vector<MetricsSample>> CgroupsMetricsSource::collect(std::string service) {
  const std::vector<ContainerRef> containers = co_await container_list_->list_containers(service);
  if (containers.empty()) {
    obs::debug(kTarget, "No containers found for service", {{"service", service}});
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
      failure = e.what();
    }
    if (!usage) {
      obs::debug(kTarget, "Failed to get container stats", {{"container", key}, {"error", failure}});
      continue;
    }
    const double cpu = cpu_percent(key, *usage);
    previous_stats_.write([&](auto& previous) { previous.insert_or_assign(key, *usage); });
    samples.push_back(MetricsSample{std::nullopt, usage->timestamp, cpu, usage->memory_bytes, usage->memory_limit});
  }
  if (samples.empty()) {
    throw SchedulerError(SchedulerError::Kind::MetricsCollection,
                         "Failed to collect metrics from any container for service: " + service);
  }
  obs::debug(kTarget, "Collected cgroups metrics",
             {{"service", service}, {"container_count", containers.size()}, {"metrics_collected", samples.size()}});
  co_return samples;
}

}  // namespace orvane::scheduler
