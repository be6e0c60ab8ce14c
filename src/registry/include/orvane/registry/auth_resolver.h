#pragma once
// Which credentials an image pull presents to its registry: per-registry sources, a default
// source, and the user's registry client configuration (~/.docker/config.json, key "auths"),
// read once when the resolver is built. Nothing here fails towards the caller: every problem
// degrades to anonymous access. Read-only after construction, so resolutions may run at once
// from any number of threads. Credentials and decoded "auth" values are never logged.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orvane::registry {

struct BasicCredentials {
  std::string username;
  std::string password;
  bool operator==(const BasicCredentials&) const = default;
};

// Anonymous when `basic` is empty.
struct RegistryCredentials {
  std::optional<BasicCredentials> basic;
  bool operator==(const RegistryCredentials&) const = default;
};

struct AnonymousSource {};
struct BasicSource {
  std::string username;
  std::string password;
};
// The registry's entry in the registry client configuration.
struct DockerConfigSource {};
// The two variables, read at each resolution; Basic only when both are set and not empty.
struct EnvVarSource {
  std::string username_var;
  std::string password_var;
};
using AuthSource = std::variant<AnonymousSource, BasicSource, DockerConfigSource, EnvVarSource>;

struct RegistryAuthConfig {
  std::string registry;  // compared exactly with the registry of an image
  AuthSource source;
};

struct AuthConfig {
  AuthSource default_source = DockerConfigSource{};
  std::vector<RegistryAuthConfig> registries;  // a later entry for a registry replaces an earlier one
  std::optional<std::filesystem::path> docker_config_file;  // absent: docker_config_path()
};

// One entry under "auths"; JSON null counts as absent, other keys are ignored.
struct AuthEntry {
  std::optional<std::string> auth;  // Base64 of "user:password"
  std::optional<std::string> username;
  std::optional<std::string> password;

  // username and password when both are given, else the decoded `auth` when it is canonical
  // Base64 of UTF-8 text with exactly one ":".
  std::optional<BasicCredentials> credentials() const;
};

struct DockerConfigAuth {
  std::map<std::string, AuthEntry> auths;

  // The entry under the registry, else under "https://" and the registry, else (for the default
  // registry) under its index key; the first key present decides, even when it yields nothing.
  std::optional<BasicCredentials> credentials_for(std::string_view registry) const;
};

// HOME (else the password database's home of this user), ".docker", "config.json"; none when
// neither gives a home.
std::optional<std::filesystem::path> docker_config_path();

// A missing file is an empty configuration. Throws std::system_error when the file cannot be
// read and spec::ReadError when it is not a valid configuration.
DockerConfigAuth load_docker_config(const std::filesystem::path& path);

// The registry an image text belongs to: the first "/" component when names_registry (reference.h)
// says so, else the default registry.
std::string registry_of_image(std::string_view image);

class AuthResolver {
 public:
  explicit AuthResolver(AuthConfig config);

  RegistryCredentials resolve_for_image(std::string_view image) const;

 private:
  RegistryCredentials resolve(const AuthSource& source, const std::string& registry) const;

  AuthConfig config_;
  std::unordered_map<std::string, AuthSource> by_registry_;
  std::optional<DockerConfigAuth> docker_config_;
};

}  // namespace orvane::registry
