/*
 * Tests three parts of overlay set-up: IpAllocator's address stepping, global_interface_name's
 * reduction of a deployment name, and the failure paths of OverlayManager::setup_global_overlay.
 * The OverlaySetup fixture gives each test its own temporary directory with a bin folder that
 * tests put first on PATH, so they can wrap or hide the ip and wg programs. The fixture removes
 * the directory when the test ends. Failures are matched against their exact Network-kind text, or
 * a fixed prefix of it where the tail comes from the system's own ip.
 */
#include "orvane/overlay/overlay_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "orvane/core/async_runtime.h"
#include "orvane/overlay/overlay_error.h"
#include "path_override.h"

namespace orvane::overlay {
namespace {

namespace fs = std::filesystem;
using testing::PathOverride;

// Reads the file's bytes unchanged; a missing file leaves the stream failed, so the result is an
// empty string.
std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(IpAllocator, AddsTheCountOctetByOctetWithoutCarry) {
  IpAllocator allocator(boost::asio::ip::make_address_v4("10.200.255.250"));
  std::vector<std::string> given;
  // Each allocate call adds its running count, starting at 1, to the base address, so given[i]
  // holds the base plus i + 1.
  for (int i = 0; i < 300; ++i) given.push_back(allocator.allocate().to_string());
  EXPECT_EQ(given[0], "10.200.255.251");
  EXPECT_EQ(given[5], "10.200.255.0");      // 250 + 6: the fourth octet wraps alone
  EXPECT_EQ(given[255], "10.200.0.250");    // 256: the third octet wraps, the fourth is back at the base
  // Count 300 splits into octets 1 and 44: the fourth octet becomes 250 + 44 = 294, which wraps to
  // 38, and the third becomes 255 + 1, which wraps to 0.
  EXPECT_EQ(given[299], "10.200.0.38");

  // A new allocator starts its count again at 1, so its first two addresses are the base plus 1
  // and plus 2.
  IpAllocator overlay(boost::asio::ip::make_address_v4(kOverlayNetwork));
  EXPECT_EQ(overlay.allocate().to_string(), "10.200.0.1");
  EXPECT_EQ(overlay.allocate().to_string(), "10.200.0.2");
}

TEST(GlobalInterfaceName, IsShortAndMadeOnlyOfSafeCharacters) {
  const struct {
    std::string deployment, name;
  } cases[] = {
      {"web", "ov-web-global"},
      {"abcde", "ov-abcde-global"},
      {"production-api", "ov-produ-global"},
      {"Web-2", "ov-web-2-global"},
      {"../../etc/x", "ov-etcx-global"},
      {"caf\xc3\xa9s", "ov-cafs-global"},               // a two-byte character is dropped whole
      {"\xe6\x97\xa5\xe6\x9c\xac", "ov--global"},       // nothing usable is left
      {"a b\tc\n/d", "ov-abcd-global"},
  };
  // The expected names show the rule: the name is lower-cased, only ASCII letters, digits and
  // hyphens are kept, and the result is cut to five characters. Filtering comes before the cut,
  // which is why "../../etc/x" still yields etcx.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deployment);
    const std::string name = global_interface_name(c.deployment);
    EXPECT_EQ(name, c.name);
    // Fifteen characters is the longest interface name the Linux kernel accepts.
    EXPECT_LE(name.size(), 15u);
  }
}

// The directory name includes the process id, so test processes running at the same time stay
// apart; the two-thread runtime drives the asynchronous set-up to completion.
class OverlaySetup : public ::testing::Test {
 protected:
  OverlaySetup() { fs::create_directories(bin_); }
  ~OverlaySetup() override { fs::remove_all(dir_); }

  // An `ip` first on PATH that notes each call in "calls", then runs the real one.
  void record_ip_calls() {
    // The wrapper calls /usr/sbin/ip by its absolute path, so it cannot find itself again on PATH
    // and loop.
    std::ofstream(bin_ / "ip") << "#!/bin/sh\necho \"$*\" >> '" << (dir_ / "calls").string()
                               << "'\nexec /usr/sbin/ip \"$@\"\n";
    // Without the execute bit the wrapper could not be run as ip, and set-up would fail for that
    // reason instead of reaching the real program.
    fs::permissions(bin_ / "ip", fs::perms::owner_all);
  }

  // Runs set-up, expecting it to fail; returns the error's text.
  std::string failed_setup(OverlayManager& manager) {
    try {
      runtime_.block_on(manager.setup_global_overlay());
    } catch (const OverlayError& e) {
      EXPECT_EQ(e.kind(), OverlayError::Kind::Network);
      return e.what();
    }
    // Arriving here means set-up returned normally; the empty return lets the caller's own
    // comparisons still run.
    ADD_FAILURE() << "set-up succeeded";
    return "";
  }

  const fs::path dir_ = fs::temp_directory_path() / ("orvane-overlay-" + std::to_string(::getpid()));
  const fs::path bin_ = dir_ / "bin";
  const fs::path config_dir_ = dir_ / "wireguard";
  core::AsyncRuntime runtime_{2};
};

// This machine's kernel has no WireGuard: `ip` refuses the device type, no file is written,
// and clean-up, with nothing made, runs nothing.
TEST_F(OverlaySetup, WithoutWireGuardInTheKernelFailsAtCreationAndCleansUpNothing) {
  record_ip_calls();
  fs::create_directories(config_dir_);
  // The wrapper's bin comes first, and the system directories follow so that wg and the real ip
  // can still be found.
  const PathOverride path(bin_.string() + ":/usr/sbin:/usr/bin:/sbin:/bin");
  OverlayManager manager("web", config_dir_);
  const std::string error = failed_setup(manager);
  // rfind at position 0 acts as a prefix test; the tail is ip's own message, which differs between
  // systems, so only the fixed part is compared.
  EXPECT_EQ(error.rfind("Network error: Failed to create global overlay: Failed to create WireGuard interface: ", 0), 0u)
      << error;
  // Unlike run_overlay_command's raw standard error, the manager's message has no trailing
  // newline.
  EXPECT_NE(error.back(), '\n');
  EXPECT_TRUE(fs::is_empty(config_dir_));
  EXPECT_EQ(manager.global_interface(), std::nullopt);

  runtime_.block_on(manager.cleanup());
  // The file holds only the creation call, so cleanup issued no ip command because no interface
  // was recorded as made.
  EXPECT_EQ(read_file(dir_ / "calls"), "link add dev ov-web-global type wireguard\n");
}

TEST_F(OverlaySetup, WithoutTheIpProgramFailsWithTheSystemsText) {
  // wg is linked in so that key generation succeeds and the missing ip becomes the point of
  // failure.
  fs::create_symlink("/usr/bin/wg", bin_ / "wg");
  const PathOverride path(bin_.string());
  OverlayManager manager("web", config_dir_);
  EXPECT_EQ(failed_setup(manager), "Network error: Failed to create global overlay: No such file or directory (os error 2)");
}

TEST_F(OverlaySetup, WithoutTheWgProgramFailsAtTheKeys) {
  const PathOverride path(bin_.string());
  OverlayManager manager("web", config_dir_);
  // With an empty bin, both wg and ip are missing, and the key step fails first; the test above
  // shows that keys come before the interface is created.
  EXPECT_EQ(failed_setup(manager), "Network error: Failed to generate keys: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvane::overlay
