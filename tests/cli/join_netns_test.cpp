// A join that brings its overlay interface up, through the built binary, in the private network
// namespace that in_private_network.sh gives this program: wireguard-go stands in for the
// kernel's WireGuard (the `ip` wrapper in USERSPACE_WG_DIR first on PATH), /etc/wireguard is a
// tmpfs of the namespace, and the test's API listens on the namespace's own loopback.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "join_tokens.h"
#include "orvane/core/utf8.h"
#include "overlay_checks.h"
#include "processes.h"
#include "run_command.h"
#include "test_http_server.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(JoinOverlay, BringsTheInterfaceUpAndCtrlCRemovesItWithItsFile) {
  const orvane::testing::TestHttpServer api([](const orvane::testing::TestRequest& request) {
    if (request.path == "/api/v1/auth/verify") return reply("");
    return reply(R"({"version":"v1","deployment":"web","services":{"api":{"image":{"name":"lab/api:1"}}}})");
  });
  const std::string token = encode_join_token("http://127.0.0.1:" + std::to_string(api.port()), "web", "k", std::nullopt);
  const std::string path = std::string(std::getenv("USERSPACE_WG_DIR")) + ":" + std::getenv("PATH");
  testing::OrvaneProcess join({"join", token}, {"PATH=" + path});
  ASSERT_TRUE(join.wait_for("Press Ctrl+C to leave the deployment.\n", 60s)) << join.out();
  EXPECT_TRUE(contains(join.out(), "Services to join:\n  - api (image: lab/api:1)\nGlobal overlay network created\n"))
      << join.out();

  const fs::path file = "/etc/wireguard/ov-web-global.conf";
  orvane::testing::expect_global_overlay_up("ov-web-global", file);

  join.signal(SIGINT);
  EXPECT_EQ(join.wait_exit(30s), 0);
  EXPECT_TRUE(contains(join.out(), "\nShutting down...\nGoodbye!\n")) << join.out();
  EXPECT_NE(orvane::testing::run_command({"ip", "link", "show", "dev", "ov-web-global"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(file));
}

// Ctrl+C while a service is still starting (its init step sleeps) ends the join at once, and
// the overlay goes with it.
TEST(JoinOverlay, CtrlCWhileServicesStartStillRemovesTheOverlay) {
  const orvane::testing::TestHttpServer api([](const orvane::testing::TestRequest& request) {
    if (request.path == "/api/v1/auth/verify") return reply("");
    return reply(R"({"version":"v1","deployment":"web","services":{"api":{"image":{"name":"lab/api:1"},)"
                 R"("init":{"steps":[{"id":"slow","uses":"init.run","with":{"command":"sleep 60"}}]}}}})");
  });
  const std::string token = encode_join_token("http://127.0.0.1:" + std::to_string(api.port()), "web", "k", std::nullopt);
  const std::string path = std::string(std::getenv("USERSPACE_WG_DIR")) + ":" + std::getenv("PATH");
  testing::OrvaneProcess join({"join", token}, {"PATH=" + path});
  ASSERT_TRUE(join.wait_for("    Step: slow\n", 60s)) << join.out();
  ASSERT_TRUE(fs::exists("/etc/wireguard/ov-web-global.conf"));

  join.signal(SIGINT);
  EXPECT_EQ(join.wait_exit(20s), 0);
  EXPECT_TRUE(contains(join.out(), "    Step: slow\n\nShutting down...\nGoodbye!\n")) << join.out();
  EXPECT_NE(orvane::testing::run_command({"ip", "link", "show", "dev", "ov-web-global"}).exit_code, 0);
  EXPECT_FALSE(fs::exists("/etc/wireguard/ov-web-global.conf"));
}

}  // namespace
}  // namespace orvane::cli
