// The overlay's interface for real, in the private network namespace that in_private_network.sh
// gives this program: wireguard-go stands in for the kernel's WireGuard (the `ip` wrapper in
// USERSPACE_WG_DIR, first on PATH), and `wg` and `ip` read back what the set-up did.

#include "orvane/overlay/overlay_manager.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "orvane/core/async_runtime.h"
#include "orvane/core/utf8.h"
#include "orvane/overlay/overlay_error.h"
#include "path_override.h"
#include "run_command.h"

namespace orvane::overlay {
namespace {

namespace fs = std::filesystem;
using testing::PathOverride;

std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The trimmed standard output of the command; empty when it fails.
std::string output_of(std::vector<std::string> argv) {
  const core::ProcessResult result = testing::run_command(std::move(argv), std::chrono::seconds(20));
  if (result.exit_code != 0) return "";
  return std::string(core::trim_white_space(result.stdout_text));
}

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
  const std::string private_key = output_of({"wg", "show", "ov-web-global", "private-key"});
  ASSERT_EQ(private_key.size(), 44u);
  EXPECT_EQ(read_file(file),
            "[Interface]\nPrivateKey = " + private_key + "\nListenPort = 51820\nAddress = 10.200.0.1/16\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(output_of({"wg", "show", "ov-web-global", "listen-port"}), "51820");
  const std::string addresses = output_of({"ip", "-o", "-4", "address", "show", "dev", "ov-web-global"});
  EXPECT_NE(addresses.find("inet 10.200.0.1/16 "), std::string::npos) << addresses;
  const std::string link = output_of({"ip", "-o", "link", "show", "dev", "ov-web-global"});
  EXPECT_NE(link.find(",UP,"), std::string::npos) << link;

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
