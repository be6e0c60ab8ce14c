/*
 * Finds a buildah binary and checks its version. find_buildah calls find_existing, which tries
 * search_paths in order (the install directory, the home's .orvane/bin, then fixed system paths,
 * with duplicates removed), runs "--version" on each regular file under a 30 s timeout and keeps
 * the first one that answers. If none answers, it asks `which buildah`, then `sh -c "command -v
 * buildah"`, and takes only an absolute answer. The version is then compared with min_version
 * field by field. Failures become a BuildahInstallError, whose not-found message carries an
 * install hint chosen from the distribution ID in /etc/os-release or /etc/lsb-release.
 */
#include "orvane/builder/buildah_install.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ascii_text.h"
#include "child_runs.h"
#include "orvane/core/os_error.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"

namespace orvane::builder {
namespace {

namespace obs = orvane::observability;

constexpr std::string_view kLogTarget = "builder::buildah::install";

// A version query answers at once; one that hangs (a broken install, a stuck mount) must not
// hold the build up forever.
constexpr std::chrono::seconds kQueryTimeout(30);

boost::asio::awaitable<core::ProcessResult> query(std::vector<std::string> argv) {
  core::ProcessOptions options;
  options.timeout = kQueryTimeout;
  co_return co_await run_child(std::move(argv), std::move(options));
}

std::string shown(const std::filesystem::path& path) { return core::lossy_utf8(path.string()); }

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be read, or that is not valid UTF-8, is treated the same as a missing file.
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !core::is_utf8(text)) return std::nullopt;
  return text;
}

// The value of the first line that begins with `key`, double quotes at either end removed.
std::optional<std::string> key_value(const std::string& text, std::string_view key) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The key must start the line, so "ID=" does not match VERSION_ID=. Example: ID="Ubuntu" gives
    // "ubuntu", since the value is also lowercased.
    if (line.starts_with(key)) {
      line.remove_prefix(key.size());
      while (!line.empty() && line.front() == '"') line.remove_prefix(1);
      while (!line.empty() && line.back() == '"') line.remove_suffix(1);
      return ascii_lower(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> password_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it sets no limit; a 16384-byte buffer is used then.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // Any lookup error, a missing entry, or an empty home directory gives nothing.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::vector<std::uint32_t>> version_parts(std::string_view version) {
  // Everything from the first '-' on is dropped: "1.33.2-dev" gives {1, 33, 2}.
  version = version.substr(0, version.find('-'));
  std::vector<std::uint32_t> parts;
  while (true) {
    const std::size_t dot = version.find('.');
    std::string_view piece = version.substr(0, dot);
    // One leading '+' is allowed and stripped. An empty piece (as in "1..2"), a second sign,
    // trailing non-digits, or a number too big for uint32 makes the whole version unparseable.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || piece.front() == '+' || piece.front() == '-' || ec != std::errc() ||
        end != piece.data() + piece.size()) {
      return std::nullopt;
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

bool regular_file(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file also passes.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The trimmed standard output of a successful run; nothing otherwise, also when it cannot start.
boost::asio::awaitable<std::optional<std::string>> answer_of(std::vector<std::string> argv) {
  try {
    const core::ProcessResult result = co_await query(std::move(argv));
    std::string out(trim(core::lossy_utf8(result.stdout_text)));
    // A non-zero exit or blank output gives nothing; so does a failure to start, through the catch
    // below.
    if (result.exit_code != 0 || out.empty()) co_return std::nullopt;
    co_return out;
  } catch (const std::system_error&) {
    co_return std::nullopt;
  }
}

}  // namespace

BuildahInstallError::BuildahInstallError(Kind kind, Whole message)
    : std::runtime_error(std::move(message.text)), kind_(kind) {}

BuildahInstallError::BuildahInstallError(Kind kind, std::string_view detail)
    : BuildahInstallError(kind, Whole{(kind == Kind::VersionParse ? "Failed to parse buildah version output: "
                                                                  : "Failed to execute buildah: ") +
                                      std::string(detail)}) {}

BuildahInstallError BuildahInstallError::not_found() {
  return BuildahInstallError(Kind::NotFound, Whole{"Buildah not found. " + install_instructions()});
}

BuildahInstallError BuildahInstallError::version_too_old(std::string_view found, std::string_view required) {
  return BuildahInstallError(
      Kind::VersionTooOld,
      Whole{fmt::format("Buildah version {} is below minimum required version {}", found, required)});
}

BuildahInstaller BuildahInstaller::from_environment() {
  const char* home = std::getenv("HOME");
  // When HOME is unset or empty, the home directory comes from the password database.
  if (home != nullptr && *home != '\0') return for_home(std::filesystem::path(home));
  return for_home(password_home());
}

BuildahInstaller BuildahInstaller::for_home(std::optional<std::filesystem::path> home) {
  BuildahInstaller installer;
  // Only absolute places are searched: a relative one would depend on the working directory.
  if (home && home->is_absolute()) installer.home = std::move(home);
  // Without an absolute home, the install directory falls back to /usr/local/lib/orvane.
  installer.install_dir =
      installer.home ? *installer.home / ".orvane" / "bin" : std::filesystem::path("/usr/local/lib/orvane");
  return installer;
}

std::vector<std::filesystem::path> BuildahInstaller::search_paths() const {
  // The install directory comes first. Duplicates are removed keeping the first position, so with
  // the default directories the home candidate, or the fixed /usr/local/lib/orvane one, appears
  // only once.
  std::vector<std::filesystem::path> candidates{install_dir / "buildah"};
  if (home) candidates.push_back(*home / ".orvane" / "bin" / "buildah");
  for (const char* fixed :
       {"/usr/local/lib/orvane/buildah", "/usr/bin/buildah", "/usr/local/bin/buildah", "/bin/buildah"}) {
    candidates.emplace_back(fixed);
  }
  std::vector<std::filesystem::path> unique;
  for (std::filesystem::path& candidate : candidates) {
    if (std::find(unique.begin(), unique.end(), candidate) == unique.end()) unique.push_back(std::move(candidate));
  }
  return unique;
}

std::string parse_buildah_version(std::string_view output) {
  const std::string text(trim(output));
  // The word "version" is found without regard to case, and at + 7 skips past it. Example:
  // "buildah version 1.33.2 (image-spec 1.1.0)" gives "1.33.2", because the run of letters,
  // digits, dots and dashes stops at the space.
  const std::size_t at = ascii_lower(text).find("version");
  const auto fail = [&] {
    return BuildahInstallError(BuildahInstallError::Kind::VersionParse, "Could not parse version from: " + text);
  };
  if (at == std::string::npos) throw fail();
  std::string_view rest = std::string_view(text).substr(at + 7);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  std::size_t n = 0;
  while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '.' || rest[n] == '-'))
    ++n;
  std::string_view version = rest.substr(0, n);
  while (!version.empty() && version.back() == '-') version.remove_suffix(1);
  // Trailing dashes have been removed; a result without a dot, such as "version 2", is rejected.
  if (version.empty() || version.find('.') == std::string_view::npos) throw fail();
  return std::string(version);
}

// A found version that cannot be parsed counts as too old, and a minimum that cannot be parsed is
// treated as met. Example: "1.33.2" against "1.28.0" compares {1, 33, 2} >= {1, 28, 0} and passes.
bool version_at_least(std::string_view version, std::string_view minimum) {
  const std::optional<std::vector<std::uint32_t>> have = version_parts(version);
  if (!have) return false;
  const std::optional<std::vector<std::uint32_t>> need = version_parts(minimum);
  if (!need) return true;
  // Lexicographic, and a prefix is below the longer list: 1.28 < 1.28.0 < 1.28.0.1.
  return *have >= *need;
}

boost::asio::awaitable<std::string> probe_buildah_version(std::filesystem::path path) {
  core::ProcessResult result;
  try {
    std::vector<std::string> argv{path.string(), "--version"};
    result = co_await query(std::move(argv));
  } catch (const std::system_error& e) {
    throw BuildahInstallError(BuildahInstallError::Kind::ExecFailed, core::os_error_text(e.code()));
  }
  // A timeout is reported before the exit code is looked at.
  if (result.timed_out) {
    throw BuildahInstallError(BuildahInstallError::Kind::ExecFailed,
                              fmt::format("buildah --version gave no answer within {}s", kQueryTimeout.count()));
  }
  if (result.exit_code != 0) {
    throw BuildahInstallError(BuildahInstallError::Kind::ExecFailed,
                              "buildah --version failed: " + std::string(trim(core::lossy_utf8(result.stderr_text))));
  }
  co_return parse_buildah_version(core::lossy_utf8(result.stdout_text));
}

boost::asio::awaitable<std::optional<std::filesystem::path>> find_in_path() {
  std::optional<std::string> answer;
  try {
    std::vector<std::string> argv{"which", "buildah"};
    const core::ProcessResult which = co_await query(std::move(argv));
    const std::string out(trim(core::lossy_utf8(which.stdout_text)));
    if (which.exit_code == 0 && !out.empty()) answer = out;
  } catch (const std::system_error&) {
    co_return std::nullopt;  // no `which`: the shell is not asked either
  }
  // The shell is asked only when `which` ran but gave no usable answer.
  if (!answer) {
    std::vector<std::string> argv{"sh", "-c", "command -v buildah"};
    answer = co_await answer_of(std::move(argv));
  }
  // A relative answer comes from a relative PATH entry: running it would depend on the
  // working directory, so it is not taken.
  if (!answer || !std::filesystem::path(*answer).is_absolute()) co_return std::nullopt;
  co_return std::filesystem::path(*answer);
}

boost::asio::awaitable<std::optional<FoundBuildah>> find_existing(BuildahInstaller installer) {
  // The first candidate whose version probe succeeds wins. A file whose probe fails is logged and
  // skipped, and PATH is searched only after every candidate has been tried.
  for (const std::filesystem::path& candidate : installer.search_paths()) {
    obs::trace(kLogTarget, "Checking for buildah at: " + shown(candidate));
    if (!regular_file(candidate)) continue;
    try {
      std::string version = co_await probe_buildah_version(candidate);
      obs::info(kLogTarget, fmt::format("Found buildah at {} (version {})", shown(candidate), version));
      co_return FoundBuildah{candidate, std::move(version)};
    } catch (const BuildahInstallError& e) {
      obs::debug(kLogTarget,
                 fmt::format("Found buildah at {} but couldn't get version: {}", shown(candidate), e.what()));
    }
  }
  const std::optional<std::filesystem::path> in_path = co_await find_in_path();
  if (!in_path) co_return std::nullopt;
  try {
    std::string version = co_await probe_buildah_version(*in_path);
    obs::info(kLogTarget, fmt::format("Found buildah in PATH at {} (version {})", shown(*in_path), version));
    co_return FoundBuildah{*in_path, std::move(version)};
  } catch (const BuildahInstallError& e) {
    obs::debug(kLogTarget,
               fmt::format("Found buildah in PATH at {} but couldn't get version: {}", shown(*in_path), e.what()));
  }
  co_return std::nullopt;
}

boost::asio::awaitable<std::filesystem::path> find_buildah(BuildahInstaller installer) {
  // Copied before the installer is moved into find_existing.
  const std::string min_version = installer.min_version;
  const std::optional<FoundBuildah> found = co_await find_existing(std::move(installer));
  if (!found) {
    obs::warn(kLogTarget, "Buildah not found on system");
    throw BuildahInstallError::not_found();
  }
  // The version is checked only after the search has picked a binary, so a too-old first hit ends
  // in an error rather than a search for a newer one.
  if (!version_at_least(found->version, min_version)) {
    obs::warn(kLogTarget,
              fmt::format("Found buildah {} but minimum required version is {}", found->version, min_version));
    throw BuildahInstallError::version_too_old(found->version, min_version);
  }
  obs::info(kLogTarget, fmt::format("Using buildah {} at {}", found->version, shown(found->path)));
  co_return found->path;
}

std::optional<std::string> distribution_id(const std::filesystem::path& os_release,
                                           const std::filesystem::path& lsb_release) {
  if (const std::optional<std::string> text = read_text(os_release)) {
    // An os-release file without an ID line falls through to lsb-release.
    if (std::optional<std::string> id = key_value(*text, "ID=")) return id;
  }
  if (const std::optional<std::string> text = read_text(lsb_release)) return key_value(*text, "DISTRIB_ID=");
  return std::nullopt;
}

std::string install_hint(const std::optional<std::string>& distribution) {
  static constexpr std::pair<std::string_view, std::string_view> kHints[] = {
      {"ubuntu", "apt install buildah"},
      {"debian", "apt install buildah"},
      {"pop", "apt install buildah"},
      {"mint", "apt install buildah"},
      {"elementary", "apt install buildah"},
      {"fedora", "dnf install buildah"},
      {"rhel", "dnf install buildah"},
      {"centos", "dnf install buildah"},
      {"rocky", "dnf install buildah"},
      {"alma", "dnf install buildah"},
      {"arch", "pacman -S buildah"},
      {"manjaro", "pacman -S buildah"},
      {"endeavouros", "pacman -S buildah"},
      {"opensuse", "zypper install buildah"},
      {"suse", "zypper install buildah"},
      {"alpine", "apk add buildah"},
      {"gentoo", "emerge app-containers/buildah"},
      {"void", "xbps-install buildah"},
  };
  // Matching is exact against the lowercase IDs that key_value returns; an unknown or missing ID
  // gets the general list below.
  if (distribution) {
    for (const auto& [id, command] : kHints) {
      if (*distribution == id) return fmt::format("Install with: sudo {}", command);
    }
  }
  return "Install buildah using your distribution's package manager.\n"
         "Common commands:\n"
         "- Debian/Ubuntu: sudo apt install buildah\n"
         "- Fedora/RHEL: sudo dnf install buildah\n"
         "- Arch: sudo pacman -S buildah\n"
         "- openSUSE: sudo zypper install buildah";
}

// The release files are read again on each call.
std::string install_instructions() { return install_hint(distribution_id("/etc/os-release", "/etc/lsb-release")); }

}  // namespace orvane::builder
