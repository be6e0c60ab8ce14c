/*
 * Reads one container's CPU time and memory use and limit from its cgroup files into a
 * ContainerStats. The old per-controller layout is used only when the unified cpu.stat is missing
 * and cpuacct.usage exists; otherwise the unified files are read. Small helpers read a whole file,
 * strip surrounding blanks and parse a strict unsigned decimal. A value that does not parse
 * becomes 0, or unlimited for a limit, while a file that cannot be read throws.
 */
#include "orvane/agent/cgroup_stats.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
// The v1 memory controller's "no limit": the largest page-aligned signed 64-bit value.
constexpr std::uint64_t kV1NoLimit = 9223372036854771712ULL;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open throws with whatever errno holds at that moment; a read that leaves the stream
  // bad throws EIO, since the stream reports no code of its own.
  if (!in) throw std::system_error(errno, std::system_category(), "failed to read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::system_error(EIO, std::system_category(), "failed to read " + path.string());
  return text.str();
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // " 42\n" yields "42"; text made only of blanks yields an empty view, which parse_unsigned then
  // rejects.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Digits after an optional "+", nothing else, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Checking for a digit up front rejects a second sign, as in "++5", and a leading blank or
  // minus.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow past 64 bits, or trailing text as in "12k" or the word "max", gives nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first line beginning with "usage_usec" decides, and its second whitespace-separated field is
// parsed. A missing line, a missing field or a bad number all give 0.
std::uint64_t usage_usec(std::string_view cpu_stat) {
  std::istringstream lines{std::string(cpu_stat)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("usage_usec")) continue;
    std::istringstream fields(line);
    std::string key;
    std::string value;
    if (!(fields >> key >> value)) return 0;
    return parse_unsigned(value).value_or(0);
  }
  return 0;
}

}  // namespace

ContainerStats read_cgroup_stats(const fs::path& cgroup_root, const fs::path& group) {
  const fs::path unified = cgroup_root / group;
  const fs::path v1_cpu = cgroup_root / "cpuacct" / group / "cpuacct.usage";
  std::error_code ignored;
  ContainerStats stats;
  // Errors from exists are swallowed and read as "absent". An unclear state therefore falls to the
  // unified branch, whose reads then throw.
  if (!fs::exists(unified / "cpu.stat", ignored) && fs::exists(v1_cpu, ignored)) {
    const fs::path memory = cgroup_root / "memory" / group;
    // cpuacct.usage counts nanoseconds and the field holds microseconds, so 2500000 becomes 2500.
    stats.cpu_usage_usec = parse_unsigned(trim(read_file(v1_cpu))).value_or(0) / 1000;
    stats.memory_bytes = parse_unsigned(trim(read_file(memory / "memory.usage_in_bytes"))).value_or(0);
    const std::optional<std::uint64_t> limit = parse_unsigned(trim(read_file(memory / "memory.limit_in_bytes")));
    // A limit that is unparsable, or at or above the v1 no-limit value, is reported as kUnlimited.
    stats.memory_limit = !limit || *limit >= kV1NoLimit ? kUnlimited : *limit;
  } else {
    // All three files are read before any is parsed, so an unreadable one throws before any value
    // is used.
    const std::string cpu_stat = read_file(unified / "cpu.stat");
    const std::string current = read_file(unified / "memory.current");
    const std::string max = read_file(unified / "memory.max");
    stats.cpu_usage_usec = usage_usec(cpu_stat);
    stats.memory_bytes = parse_unsigned(trim(current)).value_or(0);
    // memory.max holding "max" does not parse and so maps to kUnlimited.
    stats.memory_limit = parse_unsigned(trim(max)).value_or(kUnlimited);
  }
  stats.timestamp = std::chrono::steady_clock::now();
  return stats;
}

}  // namespace orvane::agent
