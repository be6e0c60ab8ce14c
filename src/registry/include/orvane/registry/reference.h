#pragma once
// Image references of the distribution protocol: [registry "/"] repository [":" tag]
// ["@" digest]. A name without a registry belongs to the default registry, where one-part
// repositories take the "library/" prefix; with neither tag nor digest the tag is "latest".

#include <optional>
#include <string>
#include <string_view>

namespace orvane::registry {

// The public default registry: its short name, the host that stands for it when connecting
// and in credential files, and the host name its own images use.
inline constexpr std::string_view kDefaultRegistry = "docker.io";
inline constexpr std::string_view kDefaultIndexHost = "index.docker.io";
inline constexpr std::string_view kDefaultRegistryHost = "registry-1.docker.io";

struct Reference {
  std::string registry;    // host[:port] as written, or the default registry
  std::string repository;  // path components joined by "/"
  std::optional<std::string> tag;
  std::optional<std::string> digest;  // "algorithm:encoded"

  // What a manifest is asked for by: the digest when there is one, else the tag.
  const std::string& target() const { return digest ? *digest : *tag; }
  std::string whole() const;
};

// Whether the first "/" component of a name with several is its registry: it holds "." or ":",
// is "localhost", or has an upper-case letter, which no repository path has.
bool names_registry(std::string_view first_component);

// None when the text is no valid reference.
std::optional<Reference> parse_reference(std::string_view text, std::string_view default_registry = kDefaultRegistry);

}  // namespace orvane::registry
