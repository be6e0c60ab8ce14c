#pragma once
// Finding a usable buildah (version 1.28.0 or later) before a build: a fixed list of places,
// then the command search path, each candidate asked for its version. It only looks; nothing is
// installed or written. Only absolute paths are ever run.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::builder {

class BuildahInstallError : public std::runtime_error {
 public:
  enum class Kind {
    NotFound,       // "Buildah not found. " and the installation hint for this host
    VersionTooOld,  // "Buildah version {found} is below minimum required version {required}"
    VersionParse,   // "Failed to parse buildah version output: "
    ExecFailed,     // "Failed to execute buildah: "
  };
  static BuildahInstallError not_found();
  static BuildahInstallError version_too_old(std::string_view found, std::string_view required);
  BuildahInstallError(Kind kind, std::string_view detail);  // VersionParse, ExecFailed
  Kind kind() const noexcept { return kind_; }

 private:
  struct Whole {
    std::string text;
  };
  BuildahInstallError(Kind kind, Whole message);
  Kind kind_;
};

struct FoundBuildah {
  std::filesystem::path path;
  std::string version;  // as reported, "1.30.0-dev" for instance
};

struct BuildahInstaller {
  std::optional<std::filesystem::path> home;  // absolute, or none
  std::filesystem::path install_dir;          // searched first
  std::string min_version = "1.28.0";

  // HOME when set and not empty, else the password database's entry of the real user.
  static BuildahInstaller from_environment();
  // install_dir is home/.orvane/bin, or /usr/local/lib/orvane without a home.
  static BuildahInstaller for_home(std::optional<std::filesystem::path> home);

  // The candidates in order, repeats dropped.
  std::vector<std::filesystem::path> search_paths() const;
};

// `path --version`, parsed. Throws ExecFailed (cannot start, no success, or no answer within
// 30 s, when the child is ended) or VersionParse.
boost::asio::awaitable<std::string> probe_buildah_version(std::filesystem::path path);
// Throws VersionParse: the run of letters, digits, '.' and '-' after the word "version".
std::string parse_buildah_version(std::string_view output);
// Numeric comparison of the dotted parts before any "-"; an unreadable version is never enough.
bool version_at_least(std::string_view version, std::string_view minimum);

// What `which buildah`, then `sh -c "command -v buildah"`, answer; nothing unless absolute.
boost::asio::awaitable<std::optional<std::filesystem::path>> find_in_path();
// The first candidate that answers its version, then the search path.
boost::asio::awaitable<std::optional<FoundBuildah>> find_existing(BuildahInstaller installer);
// Throws BuildahInstallError NotFound or VersionTooOld; the first answer decides.
boost::asio::awaitable<std::filesystem::path> find_buildah(BuildahInstaller installer);

// The hint for this host's distribution (from /etc/os-release, else /etc/lsb-release).
std::string install_instructions();
// The distribution id: the first "ID=" line of the first file, else the first "DISTRIB_ID=" line
// of the second, unquoted and in lower case.
std::optional<std::string> distribution_id(const std::filesystem::path& os_release,
                                           const std::filesystem::path& lsb_release);
std::string install_hint(const std::optional<std::string>& distribution);

}  // namespace orvane::builder
