// Finding buildah: where it is looked for, how its version is read and compared, and the hint
// when it is missing. Stand-in executables answer "--version" where the answer is under test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvane/builder/buildah_install.h"
#include "orvane/core/async_runtime.h"
#include "temp_dir.h"

namespace orvane::builder {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// The home-relative candidate comes first, and only when the home path is absolute. The fixed
// system paths follow in the same order whether or not there is a home.
TEST(BuildahInstaller, SearchPaths) {
  EXPECT_EQ(BuildahInstaller::for_home(fs::path("/home/u")).search_paths(),
            (Paths{"/home/u/.orvane/bin/buildah", "/usr/local/lib/orvane/buildah", "/usr/bin/buildah",
                   "/usr/local/bin/buildah", "/bin/buildah"}));
  const Paths without_home{"/usr/local/lib/orvane/buildah", "/usr/bin/buildah", "/usr/local/bin/buildah",
                           "/bin/buildah"};
  EXPECT_EQ(BuildahInstaller::for_home(std::nullopt).search_paths(), without_home);
  // A relative home would make the search depend on the working directory.
  EXPECT_EQ(BuildahInstaller::for_home(fs::path("rel")).search_paths(), without_home);
}

// The version is the word after "version", with the keyword matched regardless of case. A suffix
// after a hyphen is kept, while the trailing "--" in the last case is dropped. A colon after the
// keyword, a single number, or a missing keyword each throw VersionParse, with the whole output
// quoted in the message.
TEST(ParseBuildahVersion, ReadsTheWordAfterVersion) {
  const struct {
    std::string_view output;
    std::string_view version;
  } cases[] = {{"buildah version 1.33.7 (image-spec 1.1.0, runtime-spec 1.1.0)\n", "1.33.7"},
               {"BUILDAH VERSION 1.30.0", "1.30.0"},
               {"buildah version 1.30.0-dev", "1.30.0-dev"},
               {"buildah version 1.30.0--", "1.30.0"}};
  for (const auto& c : cases) EXPECT_EQ(parse_buildah_version(c.output), c.version) << c.output;
  for (std::string_view bad : {"buildah version: 1.30.0", "buildah version 2", "buildah 1.30.0"}) {
    try {
      parse_buildah_version(bad);
      ADD_FAILURE() << bad;
    } catch (const BuildahInstallError& e) {
      EXPECT_EQ(e.kind(), BuildahInstallError::Kind::VersionParse);
      EXPECT_EQ(e.what(), "Failed to parse buildah version output: Could not parse version from: " + std::string(bad));
    }
  }
}

// Parts are compared as numbers, so 1.100.0 beats 1.28.0 because 100 > 28. A higher first part
// decides at once, which is why "2" passes. "1.28" runs out of parts before any of them differs
// and fails. A leading "+" and a hyphen suffix are accepted. Letters with no hyphen, an empty
// part, an empty string, or a part too large to parse all give false.
TEST(VersionAtLeast, ComparesNumbers) {
  for (std::string_view v : {"1.28.0", "1.28.0.1", "1.100.0", "1.30.0-dev", "+1.28.0", "2"}) {
    EXPECT_TRUE(version_at_least(v, "1.28.0")) << v;
  }
  for (std::string_view v : {"1.27.9", "1.28", "1.30.0rc1", "", "1..28", "99999999999.0"}) {
    EXPECT_FALSE(version_at_least(v, "1.28.0")) << v;
  }
  // When the minimum itself cannot be parsed, any version is accepted.
  EXPECT_TRUE(version_at_least("0.1", "not a version"));
}

// `distribution_id` prefers `os-release` and falls back to `lsb-release`. It lower-cases
// DISTRIB_ID, and strips quotes and CR from ID. An id with no known package manager gets the
// generic text, and two missing files give `nullopt`.
TEST(InstallHint, ByDistribution) {
  orvane::testing::TempDir dir;
  const fs::path os = dir.path() / "os-release";
  const fs::path lsb = dir.path() / "lsb-release";
  std::ofstream(lsb) << "DISTRIB_ID=Ubuntu\n";
  EXPECT_EQ(distribution_id(os, lsb), "ubuntu");
  // `os-release` now exists beside the Ubuntu `lsb-release`, and its "rhel" wins.
  std::ofstream(os) << "NAME=x\r\nID=\"rhel\"\r\n";
  EXPECT_EQ(install_hint(distribution_id(os, lsb)), "Install with: sudo dnf install buildah");
  // Opening the stream truncates the file, so this ID fully replaces the rhel one.
  std::ofstream(os) << "ID=opensuse-tumbleweed\n";
  EXPECT_EQ(install_hint(distribution_id(os, lsb)).substr(0, 25), "Install buildah using you");
  EXPECT_EQ(install_hint("alpine"), "Install with: sudo apk add buildah");
  EXPECT_EQ(install_hint(std::nullopt),
            "Install buildah using your distribution's package manager.\nCommon commands:\n"
            "- Debian/Ubuntu: sudo apt install buildah\n- Fedora/RHEL: sudo dnf install buildah\n"
            "- Arch: sudo pacman -S buildah\n- openSUSE: sudo zypper install buildah");
  EXPECT_EQ(distribution_id(dir.path() / "none", dir.path() / "none"), std::nullopt);
  EXPECT_EQ(BuildahInstallError::not_found().what(), "Buildah not found. " + install_instructions());
}

// The home candidate comes first; /usr/bin/buildah (the host's) after it.
class FindBuildah : public ::testing::Test {
 protected:
  // The script echoes the given line whatever arguments it gets, so it answers "--version" with
  // that line.
  void put(std::string_view version_line) {
    fs::create_directories(home_.path() / ".orvane" / "bin");
    std::ofstream(candidate()) << "#!/bin/sh\necho '" << version_line << "'\n";
    fs::permissions(candidate(), fs::perms::owner_all);
  }
  fs::path candidate() const { return home_.path() / ".orvane" / "bin" / "buildah"; }
  fs::path find() {
    return runtime_.block_on(
        find_buildah(BuildahInstaller::for_home(home_.path())));
  }

  orvane::testing::TempDir home_;
  core::AsyncRuntime runtime_{2};
};

// The first candidate that answers decides. An answer that is too old throws VersionTooOld instead
// of falling through to the system paths.
TEST_F(FindBuildah, TheFirstCandidateThatAnswersDecides) {
  put("buildah version 1.33.7 (image-spec 1.1.0)");
  EXPECT_EQ(find(), candidate());
  put("buildah version 1.20.0");
  try {
    find();
    ADD_FAILURE() << "found";
  } catch (const BuildahInstallError& e) {
    EXPECT_EQ(e.kind(), BuildahInstallError::Kind::VersionTooOld);
    EXPECT_STREQ(e.what(), "Buildah version 1.20.0 is below minimum required version 1.28.0");
  }
}

// A candidate whose output has no version, or one that is a directory, is passed over, and the
// search moves on to the next path.
TEST_F(FindBuildah, CandidatesThatDoNotAnswerArePassedOver) {
  put("no version here");
  EXPECT_EQ(find(), "/usr/bin/buildah");
  fs::remove(candidate());
  fs::create_directory(candidate());
  EXPECT_EQ(find(), "/usr/bin/buildah");
}

}  // namespace
}  // namespace orvane::builder
