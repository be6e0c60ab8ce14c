// The overlay's interface for real, in the private network namespace that in_private_network.sh
// gives this program: wireguard-go stands in for the kernel's WireGuard (the `ip` wrapper in
// USERSPACE_WG_DIR, first on PATH), and `wg` and `ip` read back what the set-up did.

#include "orvane/overlay/overlay_manager.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/core/async_runtime.h"
#include "orvane/core/utf8.h"
#include "orvane/overlay/overlay_error.h"
#include "overlay_checks.h"
#include "path_override.h"
#include "run_command.h"

namespace orvane::overlay {
namespace {

namespace fs = std::filesystem;
using testing::PathOverride;

using testing::read_file;

bool interface_exists(const std::string& name) {
  return testing::run_command({"/usr/sbin/ip", "link", "show", "dev", name}).exit_code == 0;
}

class PrivateOverlay : public ::testing::Test {
 protected:
  PrivateOverlay() : path_(std::string(std::getenv("USERSPACE_WG_DIR")) + ":" + std::getenv("PATH")) {
    fs::create_directories(config_dir_);
  }
  ~PrivateOverlay() override {
    testing::run_command({"/usr/sbin/ip", "link", "del", "ov-web-global"});
    fs::remove_all(dir_);
  }

  const fs::path dir_ = fs::temp_directory_path() / ("orvane-netns-" + std::to_string(::getpid()));
  const fs::path config_dir_ = dir_ / "wireguard";
  const PathOverride path_;
  core::AsyncRuntime runtime_{2};
};

TEST_F(PrivateOverlay, BringsTheInterfaceUpWithTheFilesSettingsAndCleanUpRemovesBoth) {
  OverlayManager manager("web", config_dir_);
  EXPECT_EQ(runtime_.block_on(manager.setup_global_overlay()), "ov-web-global");
  EXPECT_EQ(manager.global_interface(), "ov-web-global");

  const fs::path file = config_dir_ / "ov-web-global.conf";
  testing::expect_global_overlay_up("ov-web-global", file);

  runtime_.block_on(manager.cleanup());
  EXPECT_FALSE(interface_exists("ov-web-global"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(manager.global_interface(), std::nullopt);
}

// Set-up that fails after `ip` made the interface leaves it to clean-up, which removes it.
TEST_F(PrivateOverlay, CleanUpRemovesTheInterfaceOfAFailedSetUp) {
  fs::remove(config_dir_);
  OverlayManager manager("web", config_dir_);
  try {
    runtime_.block_on(manager.setup_global_overlay());
    ADD_FAILURE() << "set-up succeeded without its directory";
  } catch (const OverlayError& e) {
    EXPECT_STREQ(e.what(), "Network error: Failed to configure global overlay: No such file or directory (os error 2)");
  }
  EXPECT_TRUE(interface_exists("ov-web-global"));
  EXPECT_EQ(manager.global_interface(), std::nullopt);
  runtime_.block_on(manager.cleanup());
  EXPECT_FALSE(interface_exists("ov-web-global"));
}

// The file holds a private key: an old file loses its wider mode, and a link put in its place
// is not followed, so the key never lands elsewhere.
TEST_F(PrivateOverlay, TheConfigurationFileIsOwnerOnlyAndNeverALink) {
  const fs::path file = config_dir_ / "ov-web-global.conf";
  std::ofstream(file) << "old\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  {
    OverlayManager manager("web", config_dir_);
    runtime_.block_on(manager.setup_global_overlay());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    runtime_.block_on(manager.cleanup());
  }

  const fs::path elsewhere = dir_ / "elsewhere";
  std::ofstream(elsewhere) << "untouched\n";
  fs::create_symlink(elsewhere, file);
  OverlayManager manager("web", config_dir_);
  try {
    runtime_.block_on(manager.setup_global_overlay());
    ADD_FAILURE() << "set-up followed the link";
  } catch (const OverlayError& e) {
    EXPECT_STREQ(e.what(), "Network error: Failed to configure global overlay: Too many levels of symbolic links (os error 40)");
  }
  EXPECT_EQ(read_file(elsewhere), "untouched\n");
  runtime_.block_on(manager.cleanup());
  EXPECT_FALSE(interface_exists("ov-web-global"));
  EXPECT_TRUE(fs::is_symlink(file));  // not the set-up's to delete
}

}  // namespace
}  // namespace orvane::overlay
