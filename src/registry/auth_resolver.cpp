/*
 * Decides which registry credentials an image pull uses. AuthResolver maps each configured
 * registry to its source. At construction it loads the Docker client config once, and only when
 * some source asks for it. At resolve time it picks the image's registry from the image name and
 * turns the chosen source into explicit, Docker-config or environment credentials, or none. The
 * describe and read_value functions let the JSON reader fill DockerConfigAuth from the config
 * file's auths map.
 */
#include "orvane/registry/auth_resolver.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "orvane/core/base64.h"
#include "orvane/core/unique_fd.h"
#include "orvane/core/utf8.h"
#include "orvane/observability/log.h"
#include "orvane/registry/reference.h"
#include "orvane/spec/json_reader.h"

namespace orvane::registry {

using AuthEntries = std::map<std::string, AuthEntry>;

const spec::RecordDescription<AuthEntry>& describe(std::type_identity<AuthEntry>) {
  static constexpr spec::Field<AuthEntry> fields[] = {
      spec::field<&AuthEntry::auth>("auth"),
      spec::field<&AuthEntry::username>("username"),
      spec::field<&AuthEntry::password>("password"),
  };
  // Keys other than the three above are ignored, so extra fields in a config entry do not fail the
  // read.
  static constexpr spec::RecordDescription<AuthEntry> description{"struct AuthEntry", fields, spec::OtherKeys::Ignore};
  return description;
}

// A registry key given twice: the later entry wins.
void read_value(spec::ReadContext& context, spec::NodeId node, AuthEntries& out) {
  node = context.resolve(node);
  // Cleared first so the result holds only the entries of this document.
  out.clear();
  if (context.document().kind(node) != spec::NodeKind::Mapping) context.fail_type(node, "a map");
  spec::ReadContext::NestScope nest(context, node);
  context.each_pair(node, [&](spec::NodeId key, spec::NodeId value) {
    const std::string_view name = context.read_text(key);
    spec::ReadContext::PathScope path(context, name);
    spec::read_value(context, value, out[std::string(name)]);
  });
}

const spec::RecordDescription<DockerConfigAuth>& describe(std::type_identity<DockerConfigAuth>) {
  static constexpr spec::Field<DockerConfigAuth> fields[] = {
      spec::field<&DockerConfigAuth::auths>("auths"),
  };
  static constexpr spec::RecordDescription<DockerConfigAuth> description{"struct DockerConfigAuth", fields,
                                                                          spec::OtherKeys::Ignore};
  return description;
}

namespace {

namespace obs = orvane::observability;

std::optional<std::string> env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Unset, empty and non-UTF-8 values all count as absent.
  if (value == nullptr || *value == '\0' || !core::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

[[noreturn]] void fail_to_read(const std::filesystem::path& path) {
  // Built from errno straight after the failing call, before anything else can change it.
  throw std::system_error(errno, std::generic_category(), "failed to read " + path.string());
}

// An empty file is read as the empty text, which the JSON reader then refuses.
std::string read_whole_file(const std::filesystem::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) fail_to_read(path);
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // Zero bytes read marks the end of the file, and an interrupted read is retried.
    if (got == 0) return text;
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      fail_to_read(path);
    }
  }
}

bool needs_docker_config(const AuthConfig& config) {
  if (std::holds_alternative<DockerConfigSource>(config.default_source)) return true;
  for (const RegistryAuthConfig& entry : config.registries) {
    if (std::holds_alternative<DockerConfigSource>(entry.source)) return true;
  }
  return false;
}

}  // namespace

std::optional<BasicCredentials> AuthEntry::credentials() const {
  // An explicit username and password take precedence over the auth field.
  if (username && password) return BasicCredentials{*username, *password};
  if (!auth) return std::nullopt;
  std::string decoded;
  try {
    decoded = core::base64_decode_padded(*auth);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  if (!core::is_utf8(decoded)) return std::nullopt;
  const std::size_t colon = decoded.find(':');
  // The decoded auth must split at exactly one colon. "user:pass" gives user and pass, while
  // "user:pa:ss" or a text with no colon gives none.
  if (colon == std::string::npos || decoded.find(':', colon + 1) != std::string::npos) return std::nullopt;
  return BasicCredentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

std::optional<BasicCredentials> DockerConfigAuth::credentials_for(std::string_view registry) const {
  // Tried in order: the registry name as given, then the same name with the https scheme in front.
  // The default registry also matches the index host's /v1/ entry.
  std::vector<std::string> keys = {std::string(registry), "https://" + std::string(registry)};
  if (registry == kDefaultRegistry || registry == kDefaultRegistryHost) {
    keys.push_back("https://" + std::string(kDefaultIndexHost) + "/v1/");
  }
  for (const std::string& key : keys) {
    // The first key present decides, even when its entry yields no credentials.
    if (const auto found = auths.find(key); found != auths.end()) return found->second.credentials();
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> docker_config_path() {
  std::string home;
  // HOME wins when it is set. Otherwise the home directory comes from the password database entry
  // of the real user ID.
  if (const char* value = std::getenv("HOME"); value != nullptr) {
    home = value;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      home = found->pw_dir;
    } else {
      return std::nullopt;
    }
  }
  return std::filesystem::path(home) / ".docker" / "config.json";
}

DockerConfigAuth load_docker_config(const std::filesystem::path& path) {
  std::error_code ignored;
  // A missing file, or one whose existence cannot be checked, gives an empty config with no
  // credentials.
  if (!std::filesystem::exists(path, ignored)) return {};
  return spec::read_json<DockerConfigAuth>(read_whole_file(path));
}

std::string registry_of_image(std::string_view image) {
  // Any digest after '@' is dropped before looking for the first slash.
  const std::string_view name = image.substr(0, image.find('@'));
  const std::size_t slash = name.find('/');
  // A name without a slash, such as "app:1", belongs to the default registry.
  if (slash == std::string_view::npos) return std::string(kDefaultRegistry);
  // The rule the pull connects by: credentials go to no other host than the image's.
  const std::string_view first = name.substr(0, slash);
  return std::string(names_registry(first) ? first : kDefaultRegistry);
}

AuthResolver::AuthResolver(AuthConfig config) : config_(std::move(config)) {
  // insert_or_assign lets a later entry for the same registry replace an earlier one.
  for (const RegistryAuthConfig& entry : config_.registries) by_registry_.insert_or_assign(entry.registry, entry.source);
  if (!needs_docker_config(config_)) return;
  try {
    // An explicit config file path wins over the one derived from the home directory.
    const std::optional<std::filesystem::path> path = config_.docker_config_file ? config_.docker_config_file : docker_config_path();
    if (!path) throw std::runtime_error("no home directory");
    docker_config_ = load_docker_config(*path);
  } catch (const std::exception&) {
    // The detail could quote the file, credentials included.
    obs::debug("registry::auth", "Failed to load Docker config, using anonymous auth as fallback");
  }
}

RegistryCredentials AuthResolver::resolve_for_image(std::string_view image) const {
  const std::string registry = registry_of_image(image);
  const auto found = by_registry_.find(registry);
  // The registry string must match a configured one exactly; otherwise default_source applies.
  return resolve(found != by_registry_.end() ? found->second : config_.default_source, registry);
}

RegistryCredentials AuthResolver::resolve(const AuthSource& source, const std::string& registry) const {
  if (const auto* basic = std::get_if<BasicSource>(&source)) return {BasicCredentials{basic->username, basic->password}};
  if (std::holds_alternative<DockerConfigSource>(source)) {
    // If the Docker config could not be loaded, the result is anonymous.
    if (!docker_config_) return {};
    return {docker_config_->credentials_for(registry)};
  }
  if (const auto* env = std::get_if<EnvVarSource>(&source)) {
    const auto username = env_value(env->username_var);
    const auto password = env_value(env->password_var);
    // Both variables must be usable, and one alone gives no credentials.
    if (username && password) return {BasicCredentials{*username, *password}};
  }
  return {};
}

}  // namespace orvane::registry
