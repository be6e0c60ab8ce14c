/*
 * Tests AuthResolver, which maps an image reference to registry credentials, and the helpers it
 * uses. Explicit per-registry sources are looked up first, a later entry for the same registry
 * wins, and other registries fall to the default source. The default DockerConfigSource reads the
 * auths section of a Docker config.json. Anything unusable resolves to anonymous, from a missing
 * file to a malformed entry, and a log line appears only when the file exists but fails to load.
 * registry_of_image decides which registry an image's credentials are looked up under.
 */
#include "orvane/registry/auth_resolver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "log_capture.h"
#include "orvane/core/base64.h"
#include "orvane/spec/read_error.h"
#include "temp_dir.h"

namespace orvane::registry {
namespace {

using namespace fixtures;

// kAnonymous is default-constructed, and it is what every unusable case compares equal to.
RegistryCredentials basic(std::string user, std::string password) { return {BasicCredentials{user, password}}; }
const RegistryCredentials kAnonymous{};

struct ConfigFile {
  TempDir temp;
  std::filesystem::path path = temp.path() / "config.json";
  explicit ConfigFile(std::string_view json) { std::ofstream(path) << json; }
  // The AuthConfig fields are the default source, the per-registry sources (none here) and the
  // config file path.
  AuthResolver resolver() const { return AuthResolver(AuthConfig{DockerConfigSource{}, {}, path}); }
};

TEST(AuthResolver, PicksTheEntryOfTheImagesRegistry) {
  const std::string good = core::base64_encode("alice:secret");
  const ConfigFile config(R"({
    "credsStore": "desktop",
    "auths": {
      "registry.example.com": {"username": "u", "password": "p", "auth": ")" + core::base64_encode("other:pair") + R"("},
      "half.example.com": {"username": "only-name", "auth": ")" + good + R"("},
      "colons.example.com": {"auth": ")" + core::base64_encode("a:b:c") + R"("},
      "bad64.example.com": {"auth": "YWxpY2U6c2VjcmV0="},
      "nocolon.example.com": {"auth": ")" + core::base64_encode("alice") + R"("},
      "https://secure.example.com": {"auth": ")" + good + R"("},
      "both.example.com": {"username": "bare"},
      "https://both.example.com": {"username": "x", "password": "y"},
      "localhost:5000": {"username": "l", "password": "", "identitytoken": null},
      "https://index.docker.io/v1/": {"auth": ")" + good + R"("},
      "nulls.example.com": {"username": null, "password": "p", "auth": ")" + good + R"("}
    }
  })");
  const AuthResolver resolver = config.resolver();
  const struct {
    std::string image;
    RegistryCredentials expected;
  } cases[] = {
      {"registry.example.com/team/app:1", basic("u", "p")},
      {"half.example.com/app", basic("alice", "secret")},
      {"colons.example.com/app", kAnonymous},
      {"bad64.example.com/app", kAnonymous},
      {"nocolon.example.com/app", kAnonymous},
      {"secure.example.com/app", basic("alice", "secret")},
      {"both.example.com/app", kAnonymous},
      {"localhost:5000/app@sha256:" + std::string(64, 'a'), basic("l", "")},
      {"busybox", basic("alice", "secret")},
      {"team/app", basic("alice", "secret")},
      {"docker.io/team/app", basic("alice", "secret")},
      {"registry-1.docker.io/team/app", basic("alice", "secret")},
      {"index.docker.io/team/app", kAnonymous},
      {"nulls.example.com/app", basic("alice", "secret")},
      {"unknown.example.com/app", kAnonymous},
  };
  for (const auto& c : cases) EXPECT_EQ(resolver.resolve_for_image(c.image), c.expected) << c.image;
}

TEST(AuthResolver, ExplicitSourcesWinOverTheDefault) {
  ::setenv("ORVANE_TEST_USER", "envuser", 1);
  ::setenv("ORVANE_TEST_PASS", "", 1);
  ::setenv("ORVANE_TEST_PASS2", "envpass", 1);
  // Here the default is a fixed BasicSource, and the path is nullopt, so no Docker config is read
  // at all.
  const AuthResolver resolver(AuthConfig{
      BasicSource{"default", "d"},
      {{"a.example.com", AnonymousSource{}},
       {"a.example.com", BasicSource{"later", "wins"}},
       {"env.example.com", EnvVarSource{"ORVANE_TEST_USER", "ORVANE_TEST_PASS2"}},
       {"empty.example.com", EnvVarSource{"ORVANE_TEST_USER", "ORVANE_TEST_PASS"}},
       {"unset.example.com", EnvVarSource{"ORVANE_TEST_USER", "ORVANE_TEST_UNSET"}}},
      std::nullopt});
  EXPECT_EQ(resolver.resolve_for_image("a.example.com/app"), basic("later", "wins"));
  EXPECT_EQ(resolver.resolve_for_image("env.example.com/app"), basic("envuser", "envpass"));
  // An empty variable gives anonymous, unlike the empty password from the file, which still
  // counted as Basic credentials.
  EXPECT_EQ(resolver.resolve_for_image("empty.example.com/app"), kAnonymous);
  EXPECT_EQ(resolver.resolve_for_image("unset.example.com/app"), kAnonymous);
  // A registry with no explicit source falls back to the default.
  EXPECT_EQ(resolver.resolve_for_image("other.example.com/app"), basic("default", "d"));
}

// Each case is resolved against a fresh directory; a missing auths key is a valid file with
// nothing in it, so nothing is logged.
TEST(AuthResolver, UnusableConfigurationsMeanAnonymous) {
  const struct {
    std::string name;
    std::optional<std::string> json;  // none: no file at all
    bool logged;
  } cases[] = {
      {"no file", std::nullopt, false},
      {"no auths key", R"({"credHelpers": {"x": "y"}})", false},
      {"invalid JSON", R"({"auths": {)", true},
      {"trailing text", R"({"auths": {}} x)", true},
      {"repeated key in an entry", R"({"auths": {"r.io": {"username": "a", "username": "b", "password": "p"}}})", true},
      {"auths not an object", R"({"auths": []})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const auto path = temp.path() / "config.json";
    if (c.json) std::ofstream(path) << *c.json;
    // Clearing the log per case makes the count below belong to this case alone.
    clear_log();
    const AuthResolver resolver(AuthConfig{DockerConfigSource{}, {}, path});
    EXPECT_EQ(resolver.resolve_for_image("r.io/app"), kAnonymous);
    EXPECT_EQ(logged("Failed to load Docker config, using anonymous auth as fallback").size(), c.logged ? 1u : 0u);
  }
}

TEST(LoadDockerConfig, AnEmptyFileIsInvalidJson) {
  const ConfigFile empty("");
  try {
    // Called directly, load_docker_config throws ReadError instead of falling back; an empty file
    // is a parse error, not an empty configuration.
    load_docker_config(empty.path);
    ADD_FAILURE() << "an empty file loaded";
  } catch (const spec::ReadError& e) {
    EXPECT_STREQ(e.what(), "EOF while parsing a value at line 1 column 0");
  }
}

TEST(AuthResolver, ReadsTheDefaultLocationUnderHome) {
  TempDir home;
  std::filesystem::create_directories(home.path() / ".docker");
  std::ofstream(home.path() / ".docker/config.json") << R"({"auths": {"r.io": {"auth": ")" + core::base64_encode("h:p") + R"("}}})";
  ::setenv("HOME", home.path().c_str(), 1);
  // The default path is built from HOME at call time, so setting HOME here redirects it.
  EXPECT_EQ(docker_config_path(), home.path() / ".docker/config.json");
  // A default-constructed AuthConfig reads the Docker config at that default path.
  EXPECT_EQ(AuthResolver(AuthConfig{}).resolve_for_image("r.io/app"), basic("h", "p"));
}

TEST(RegistryOfImage, FollowsTheFirstComponent) {
  const struct {
    std::string image, registry;
  } cases[] = {{"busybox", "docker.io"},         {"team/app", "docker.io"},          {"localhost/app", "localhost"},
               {"host:5000/team/app", "host:5000"}, {"a.b/c@sha256:x/y", "a.b"}, {"app@sha256:a/b", "docker.io"},
               // The pull connects to such a host: its credentials may not be the default registry's.
               {"Intranet/app", "Intranet"}, {"intranet/app", "docker.io"}};
  // Anything from @ on is ignored first, so the colon in app@sha256:a does not make it a host. A
  // first component names a registry when it has a dot or a colon, is exactly localhost, or holds
  // an upper-case letter; otherwise it is a Docker Hub repository path.
  for (const auto& c : cases) EXPECT_EQ(registry_of_image(c.image), c.registry) << c.image;
}

}  // namespace
}  // namespace orvane::registry
