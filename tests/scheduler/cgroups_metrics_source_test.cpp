/*
 * Checks the cgroup readers and the cgroups-based metrics source against directories built per
 * test. read_cgroup_usage is fed unified-layout files, per-controller files and malformed numbers.
 * usable_cpu_count combines the effective CPU set with the cpu.max quota. The CgroupsSource
 * fixture points a CgroupsMetricsSource at one FakeContainers object that serves both the replica
 * list and the usage readings, so each test sets counters and timestamps, then collects twice to
 * get a CPU percentage from the difference.
 */
#include "orvane/scheduler/cgroups_metrics_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "metrics_fakes.h"
#include "orvane/core/async_runtime.h"
#include "orvane/scheduler/scheduler_error.h"

namespace orvane::scheduler {
namespace {

using namespace std::chrono_literals;
using testing::CgroupDir;
using testing::FakeContainers;

// Base time for the readings: each is stamped kStart plus an offset, so the interval between two
// collections is exactly the difference of the offsets.
const auto kStart = std::chrono::steady_clock::time_point{} + 1h;

// Creates missing parent directories so nested cgroup paths can be written, and truncates earlier
// content so the loop below can rewrite the same files case by case.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ReadCgroupUsage, ReadsUnifiedAndPerControllerFiles) {
  const CgroupDir root({});
  const std::filesystem::path v2 = root.path() / "orvane" / "web-0";
  // Only the usage_usec line counts; a leading plus sign and leading whitespace are accepted, and
  // "max" is read as UINT64_MAX.
  write_file(v2 / "cpu.stat", "nr_periods 0\nusage_usec +1500\nuser_usec 1000\n");
  write_file(v2 / "memory.current", " 4096\n");
  write_file(v2 / "memory.max", "max\n");
  ContainerUsage stats = read_cgroup_usage(root.path(), "orvane/web-0");
  EXPECT_EQ(stats.cpu_usage_usec, 1500u);
  EXPECT_EQ(stats.memory_bytes, 4096u);
  EXPECT_EQ(stats.memory_limit, UINT64_MAX);

  // Malformed input reads as 0, or as no limit for memory.max: a missing or valueless usage_usec,
  // a negative or two-number memory.current, a trailing letter, an empty file, and a limit one
  // past UINT64_MAX.
  const struct {
    std::string cpu_stat, current, max;
    std::uint64_t cpu, memory, limit;
  } odd[] = {
      {"user_usec 5\n", "-5", "536870912\n", 0, 0, 536870912},
      {"usage_usec\n", "1 2", "18446744073709551616", 0, 0, UINT64_MAX},
      {"usage_usec 12x\n", "+7", "", 0, 7, UINT64_MAX},
  };
  for (const auto& c : odd) {
    write_file(v2 / "cpu.stat", c.cpu_stat);
    write_file(v2 / "memory.current", c.current);
    write_file(v2 / "memory.max", c.max);
    stats = read_cgroup_usage(root.path(), "orvane/web-0");
    EXPECT_EQ(stats.cpu_usage_usec, c.cpu) << c.cpu_stat;
    EXPECT_EQ(stats.memory_bytes, c.memory) << c.current;
    EXPECT_EQ(stats.memory_limit, c.limit) << c.max;
  }

  // Controllers mounted one by one: cpuacct counts nanoseconds, memory's "no limit" is a
  // large page-aligned number.
  write_file(root.path() / "cpuacct" / "orvane" / "api-1" / "cpuacct.usage", "2500000\n");
  write_file(root.path() / "memory" / "orvane" / "api-1" / "memory.usage_in_bytes", "8192\n");
  write_file(root.path() / "memory" / "orvane" / "api-1" / "memory.limit_in_bytes", "9223372036854771712\n");
  // api-1 has no unified files, so it is read from the per-controller directories: 2,500,000 ns of
  // cpuacct.usage becomes 2500 µs.
  stats = read_cgroup_usage(root.path(), "orvane/api-1");
  EXPECT_EQ(stats.cpu_usage_usec, 2500u);
  EXPECT_EQ(stats.memory_bytes, 8192u);
  EXPECT_EQ(stats.memory_limit, UINT64_MAX);

  // A cgroup found in neither layout throws rather than reading as zeros.
  EXPECT_THROW(read_cgroup_usage(root.path(), "orvane/none-1"), std::system_error);
}


// The CPU set counts each listed CPU ("0-1,4,6-7" is 2 + 1 + 2 = 5). A quota gives quota / period
// rounded up (150000 / 100000 = 1.5 becomes 2) and the smaller of set and quota wins, with "max"
// leaving the set alone and the result never below 1.
TEST(UsableCpuCount, ReadsTheCgroupsCpuSetAndQuota) {
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::uint64_t cpus;
  } cases[] = {
      {"cpu set", {{"cpuset.cpus.effective", "0-3\n"}}, 4},
      {"cpu set with gaps", {{"cpuset.cpus.effective", "0-1,4,6-7\n"}}, 5},
      {"quota below the set", {{"cpuset.cpus.effective", "0-7\n"}, {"cpu.max", "400000 100000\n"}}, 4},
      {"part of a CPU rounds up", {{"cpuset.cpus.effective", "0-7\n"}, {"cpu.max", "150000 100000\n"}}, 2},
      {"quota above the set", {{"cpuset.cpus.effective", "0-1\n"}, {"cpu.max", "800000 100000\n"}}, 2},
      {"no quota", {{"cpuset.cpus.effective", "0-5\n"}, {"cpu.max", "max 100000\n"}}, 6},
      {"tiny quota is still one", {{"cpuset.cpus.effective", "0-3\n"}, {"cpu.max", "1000 100000\n"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CgroupDir dir(c.files);
    EXPECT_EQ(usable_cpu_count(dir.path()), c.cpus);
  }
}

// Unparsable files give the same count as no files at all; only a count of at least 1 is checked.
TEST(UsableCpuCount, FallsBackToTheAffinityMask) {
  const CgroupDir unreadable({{"cpuset.cpus.effective", "garbage"}, {"cpu.max", "also garbage"}});
  const CgroupDir empty({});
  EXPECT_GE(usable_cpu_count(empty.path()), 1u);
  EXPECT_EQ(usable_cpu_count(unreadable.path()), usable_cpu_count(empty.path()));
}

class CgroupsSource : public ::testing::Test {
 protected:
  CgroupsSource() {
    containers_->services["web"] = {{"web", 1}, {"web", 2}};
  }
  // The CgroupDir is removed when this returns, so the source must read its CPU count while being
  // constructed; the cpu_count() checks depend on that.
  std::unique_ptr<CgroupsMetricsSource> source(const std::map<std::string, std::string>& cgroup_files) {
    const CgroupDir dir(cgroup_files);
    return std::make_unique<CgroupsMetricsSource>(containers_, containers_, dir.path());
  }
  std::vector<MetricsSample> collect(CgroupsMetricsSource& source, std::string service) {
    return rt_.block_on(source.collect(std::move(service)));
  }
  // Every reading reports 1 MiB used of a 4 MiB limit; only the counter and its timestamp vary.
  void set_usage(const std::string& key, std::uint64_t usec, std::chrono::nanoseconds at) {
    containers_->usage[key] = {usec, 1 << 20, 4 << 20, kStart + at};
  }

  core::AsyncRuntime rt_{1};
  std::shared_ptr<FakeContainers> containers_ = std::make_shared<FakeContainers>();
};

// cpu_count is 4, the quota's 400000 / 100000 under the 8-CPU set, so web-1's 20,000,000 µs over
// 10 s is 2 / 4 = 50%. The sample's timestamp is the reading's, and rps stays empty.
TEST_F(CgroupsSource, TwoOfFourCpusBusyReadsFifty) {
  auto src = source({{"cpuset.cpus.effective", "0-7\n"}, {"cpu.max", "400000 100000\n"}});
  ASSERT_EQ(src->cpu_count(), 4u);
  set_usage("web-1", 5'000'000, 0s);
  set_usage("web-2", 0, 0s);
  std::vector<MetricsSample> first = collect(*src, "web");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].cpu_percent, 0);  // nothing to compare with yet
  EXPECT_EQ(first[0].memory_bytes, 1u << 20);
  EXPECT_EQ(first[0].memory_limit, 4u << 20);
  EXPECT_FALSE(first[0].rps);

  set_usage("web-1", 25'000'000, 10s);  // two CPUs for ten seconds
  set_usage("web-2", 10'000'000, 10s);  // one CPU
  const std::vector<MetricsSample> second = collect(*src, "web");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_DOUBLE_EQ(second[0].cpu_percent, 50);
  EXPECT_DOUBLE_EQ(second[1].cpu_percent, 25);
  EXPECT_EQ(second[0].timestamp, kStart + 10s);
}

// Each case gives a zero or negative time difference or a falling counter, and must read 0 rather
// than a negative or infinite percentage.
TEST_F(CgroupsSource, UnmeasurableIntervalsReadZero) {
  auto src = source({{"cpuset.cpus.effective", "0-3\n"}});
  containers_->services["web"] = {{"web", 1}};
  set_usage("web-1", 10'000'000, 10s);
  collect(*src, "web");
  const struct {
    const char* name;
    std::uint64_t usec;
    std::chrono::nanoseconds at;
  } cases[] = {
      {"same timestamp", 20'000'000, 10s},
      {"earlier timestamp", 90'000'000, 5s},
      {"counter went back (re-created replica)", 1'000, 20s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_usage("web-1", c.usec, c.at);
    EXPECT_EQ(collect(*src, "web").at(0).cpu_percent, 0);
  }
  // The smaller counter became the reference: the next interval is measured from it.
  set_usage("web-1", 1'000 + 4'000'000, 21s);
  // From the 20 s reading of 1,000 µs, 4,000,000 µs more in 1 s is four busy CPUs out of four.
  EXPECT_DOUBLE_EQ(collect(*src, "web").at(0).cpu_percent, 100);
}

// web-1 has no usage entry, so its read throws and it is dropped; collect throws only when every
// replica fails.
TEST_F(CgroupsSource, SkipsUnreadableContainersAndFailsWhenNoneReads) {
  auto src = source({{"cpuset.cpus.effective", "0\n"}});
  set_usage("web-2", 0, 0s);
  const std::vector<MetricsSample> samples = collect(*src, "web");
  EXPECT_EQ(samples.size(), 1u);

  containers_->usage.clear();
  try {
    collect(*src, "web");
    ADD_FAILURE() << "no error";
  } catch (const SchedulerError& e) {
    EXPECT_EQ(e.kind(), SchedulerError::Kind::MetricsCollection);
    EXPECT_STREQ(e.what(), "Metrics collection failed: Failed to collect metrics from any container for service: web");
  }
}

// An empty container list fails with a message of its own, distinct from the one for unreadable
// containers.
TEST_F(CgroupsSource, AServiceWithoutContainersHasNoMetrics) {
  auto src = source({});
  try {
    collect(*src, "ghost");
    ADD_FAILURE() << "no error";
  } catch (const SchedulerError& e) {
    EXPECT_EQ(e.kind(), SchedulerError::Kind::MetricsCollection);
    EXPECT_STREQ(e.what(), "Metrics collection failed: No containers found for service: ghost");
  }
}

}  // namespace
}  // namespace orvane::scheduler
