/*
 * Implements the node setup helpers that init and join share. The data directory is created with
 * owner-only permissions on its last component. A path counts as taken if anything at all stands
 * there. Key generation failures are turned into a CommandError. Times are formatted as RFC 3339
 * UTC with the shortest fraction that holds them.
 */
#include "node_setup.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "command_error.h"
#include "orvane/overlay/overlay_error.h"

namespace orvane::cli {

namespace fs = std::filesystem;

void create_data_directory(const fs::path& data_dir) {
  std::error_code error;
  // An existing directory returns early, so its permissions are not touched.
  if (fs::is_directory(data_dir, error)) return;
  // Parents get create_directories' default permissions. The inequality skips a root path whose
  // parent is itself.
  if (data_dir.has_parent_path() && data_dir.parent_path() != data_dir) {
    fs::create_directories(data_dir.parent_path(), error);
    if (error) throw std::system_error(error);
  }
  // mkdir 0700 is still subject to the umask. EEXIST is accepted only if a directory now stands at
  // the path, for example one made by a concurrent run.
  if (::mkdir(data_dir.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(data_dir, error))) {
    throw std::system_error(errno, std::system_category());
  }
}

bool path_taken(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::exists(status);
}

boost::asio::awaitable<overlay::WireGuardKeyPair> generate_node_keys() {
  try {
    co_return co_await overlay::generate_wireguard_keypair();
  } catch (const overlay::OverlayError& e) {
    throw CommandError(CommandError::Kind::Failed, "Failed to generate WireGuard keys: " + std::string(e.what()) +
                                                       ". Ensure 'wg' command is installed.");
  }
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  // Time since midnight is split into hours, minutes, seconds and nanoseconds.
  const hh_mm_ss clock{floor<nanoseconds>(time - day)};
  const auto nanos = clock.subseconds().count();
  std::string fraction;
  // 12:00:00.250 gives nanos 250000000 and ".250", 0.000123 s gives 123000 and ".000123", and a
  // whole second gives no fraction.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else {
    fraction = fmt::format(".{:09}", nanos);
  }
  // A negative or five-digit year would break the four-digit field width.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), fraction);
}

}  // namespace orvane::cli
