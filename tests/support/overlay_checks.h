#pragma once
// What a global overlay that is up leaves on the host, read back with wg and ip.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "run_command.h"

namespace orvane::testing {

// The interface holds the key of its configuration file (mode 0600), listens on 51820, has the
// first address of 10.200.0.0/16 and is up.
inline void expect_global_overlay_up(const std::string& interface, const std::filesystem::path& config) {
  const std::string private_key = output_of({"wg", "show", interface, "private-key"});
  ASSERT_EQ(private_key.size(), 44u);
  EXPECT_EQ(read_file(config),
            "[Interface]\nPrivateKey = " + private_key + "\nListenPort = 51820\nAddress = 10.200.0.1/16\n");
  struct stat info {};
  ASSERT_EQ(::stat(config.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(output_of({"wg", "show", interface, "listen-port"}), "51820");
  const std::string addresses = output_of({"ip", "-o", "-4", "address", "show", "dev", interface});
  EXPECT_NE(addresses.find("inet 10.200.0.1/16 "), std::string::npos) << addresses;
  const std::string link = output_of({"ip", "-o", "link", "show", "dev", interface});
  EXPECT_NE(link.find(",UP,"), std::string::npos) << link;
}

}  // namespace orvane::testing
