/*
 * Tests parse_reference. Accepted texts are filled in with the default registry, the library/
 * prefix and the latest tag, then compared through whole(). Refused texts each break one rule of
 * the reference grammar.
 */
#include "orvane/registry/reference.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::registry {
namespace {

// A well-formed sha256 digest of 64 lowercase hex characters.
const std::string kDigest = "sha256:" + std::string(64, 'a');

TEST(ParseReference, FillsInTheDefaults) {
  const struct {
    std::string text;
    std::string whole;
  } cases[] = {
      {"busybox", "docker.io/library/busybox:latest"},
      {"team/app", "docker.io/team/app:latest"},
      {"team/app:1.2", "docker.io/team/app:1.2"},
      {"docker.io/busybox", "docker.io/library/busybox:latest"},
      {"localhost/app", "localhost/app:latest"},
      {"127.0.0.1:5000/lab/busybox:v1", "127.0.0.1:5000/lab/busybox:v1"},
      {"host:5000/team/app@" + kDigest, "host:5000/team/app@" + kDigest},
      {"Registry/app", "Registry/app:latest"},
      {"[::1]:5000/a_b/c__d/e--f/g.h", "[::1]:5000/a_b/c__d/e--f/g.h:latest"},
      {"app:tag@" + kDigest, "docker.io/library/app:tag@" + kDigest},
  };
  for (const auto& c : cases) {
    const auto ref = parse_reference(c.text);
    ASSERT_TRUE(ref) << c.text;
    EXPECT_EQ(ref->whole(), c.whole) << c.text;
  }
  EXPECT_EQ(parse_reference("app:tag@" + kDigest)->target(), kDigest);
  // A second argument replaces docker.io as the default registry.
  EXPECT_EQ(parse_reference("busybox", "127.0.0.1:5000")->whole(), "127.0.0.1:5000/library/busybox:latest");
  // At most 255 bytes of registry, "/" and repository, defaults included.
  EXPECT_TRUE(parse_reference(std::string(237, 'a')));
  EXPECT_FALSE(parse_reference(std::string(238, 'a')));
  // docker.io/ (10 bytes) + team/ (5) + 240 = 255, still within the limit.
  EXPECT_TRUE(parse_reference("team/" + std::string(240, 'a')));
}

TEST(ParseReference, RefusesWhatTheGrammarDoesNot) {
  // Uppercase is accepted only in the registry part, as "Registry/app" above shows; a digest needs
  // 64 lowercase hex characters, and a tag may have at most 128.
  const std::vector<std::string> refused = {"", "UPPER", "app:", "app:-tag", "a//b", "/app", "app/", "a..b", "a-/b",
                                 "-host.io/app", "host:port/app", "app@sha256:abc", "app@" + std::string(64, 'a'),
                                 "app@sha256:" + std::string(64, 'A'), "app:" + std::string(129, 't'),
                                 std::string(256, 'a'), "app name"};
  for (const std::string& text : refused) {
    EXPECT_FALSE(parse_reference(text)) << text;
  }
}

}  // namespace
}  // namespace orvane::registry
