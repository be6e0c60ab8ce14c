/*
 * Parses and validates image references of the form [registry/]path[:tag][@digest] into a
 * Reference. parse_reference removes the digest first, then a tag, then decides whether the first
 * path component names a registry. Each piece is checked by its own validator, and the whole
 * reference fails as nullopt on the first bad piece. References on the default registry with a
 * single path component gain a "library/" prefix, and a reference with neither tag nor digest gets
 * the tag "latest".
 */
#include "orvane/registry/reference.h"

#include <algorithm>
#include <cctype>

namespace orvane::registry {
namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_word(char c) { return is_alnum(c) || c == '_'; }

// alnum runs joined by ".", "_", "__" or any number of "-".
bool valid_path_component(std::string_view part) {
  if (part.empty() || !is_lower_alnum(part.front()) || !is_lower_alnum(part.back())) return false;
  std::size_t i = 0;
  while (i < part.size()) {
    if (is_lower_alnum(part[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < part.size() && !is_lower_alnum(part[end])) ++end;
    const std::string_view sep = part.substr(i, end - i);
    const bool dashes = std::all_of(sep.begin(), sep.end(), [](char c) { return c == '-'; });
    if (!(sep == "." || sep == "_" || sep == "__" || dashes)) return false;
    i = end;
  }
  return true;
}

bool valid_host_label(std::string_view label) {
  return !label.empty() && is_alnum(label.front()) && is_alnum(label.back()) &&
         std::all_of(label.begin(), label.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

bool valid_domain(std::string_view domain) {
  std::string_view host = domain;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    // A close below index 3 leaves fewer than two characters between the brackets, so "[]" and
    // "[1]" are rejected.
    if (close == std::string_view::npos || close < 3) return false;
    const std::string_view inside = host.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':'; })) {
      return false;
    }
    host = host.substr(close + 1);
    if (host.empty()) return true;
    if (!host.starts_with(':')) return false;
  } else {
    const std::size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    // The loop runs to at == name.size() so that a trailing dot gives an empty final label and
    // fails. For "example.com" it checks "example" and then "com".
    for (std::size_t at = 0; at <= name.size();) {
      const std::size_t dot = std::min(name.find('.', at), name.size());
      if (!valid_host_label(name.substr(at, dot - at))) return false;
      at = dot + 1;
    }
    if (colon == std::string_view::npos) return true;
    host = host.substr(colon);
  }
  // The remaining host starts with ':' at this point, so "host:" fails on its empty port and
  // "host:5000" passes.
  const std::string_view port = host.substr(1);
  return !port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_tag(std::string_view tag) {
  // A tag may have at most 128 characters and must not start with '.' or '-'.
  return !tag.empty() && tag.size() <= 128 && is_word(tag.front()) &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return is_word(c) || c == '.' || c == '-'; });
}

bool valid_digest(std::string_view digest) {
  const std::size_t colon = digest.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view algorithm = digest.substr(0, colon);
  const std::string_view encoded = digest.substr(colon + 1);
  if (algorithm.empty() || !is_lower_alnum(algorithm.front()) || !is_lower_alnum(algorithm.back()) ||
      !std::all_of(algorithm.begin(), algorithm.end(), [](char c) { return is_lower_alnum(c) || c == '+' || c == '.' || c == '_' || c == '-'; })) {
    return false;
  }
  // A sha256 digest needs exactly 64 lowercase hex digits. Any other algorithm needs at least 32
  // characters from letters, digits, '=', '_' and '-'.
  if (algorithm == "sha256") {
    return encoded.size() == 64 && std::all_of(encoded.begin(), encoded.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }
  return encoded.size() >= 32 && std::all_of(encoded.begin(), encoded.end(), [](char c) { return is_alnum(c) || c == '=' || c == '_' || c == '-'; });
}

}  // namespace

// The first component counts as a registry if it contains '.' or ':', is "localhost", or has an
// uppercase letter, which repository components may not contain. So "localhost/app" and "Host/app"
// name registries, but "library/app" does not.
bool names_registry(std::string_view first_component) {
  return first_component.find_first_of(".:") != std::string_view::npos || first_component == "localhost" ||
         std::any_of(first_component.begin(), first_component.end(),
                     [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
}

std::string Reference::whole() const {
  std::string text = registry + "/" + repository;
  if (tag) text += ":" + *tag;
  if (digest) text += "@" + *digest;
  return text;
}

std::optional<Reference> parse_reference(std::string_view text, std::string_view default_registry) {
  Reference ref;
  std::string_view name = text;
  // The first '@' splits off the digest, so anything after it, including further '@', must pass
  // valid_digest.
  if (const std::size_t at = name.find('@'); at != std::string_view::npos) {
    ref.digest = std::string(name.substr(at + 1));
    if (!valid_digest(*ref.digest)) return std::nullopt;
    name = name.substr(0, at);
  }
  const std::size_t last_slash = name.rfind('/');
  // A colon counts as a tag separator only after the last slash: in "localhost:5000/app" it
  // belongs to the registry, while in "app:1.0" it starts the tag "1.0".
  if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos &&
                                                 (last_slash == std::string_view::npos || colon > last_slash)) {
    ref.tag = std::string(name.substr(colon + 1));
    if (!valid_tag(*ref.tag)) return std::nullopt;
    name = name.substr(0, colon);
  }
  if (name.empty()) return std::nullopt;

  std::string_view path = name;
  const std::size_t slash = name.find('/');
  const std::string_view first = name.substr(0, slash);
  // A single-component name such as "example.com" has no slash, so it is taken as a repository on
  // the default registry and then fails the path check on its dot.
  if (slash != std::string_view::npos && names_registry(first)) {
    if (!valid_domain(first)) return std::nullopt;
    ref.registry = std::string(first);
    path = name.substr(slash + 1);
  } else {
    ref.registry = std::string(default_registry);
  }
  std::size_t parts = 0;
  // Splitting runs to at == path.size(), so "a/" yields an empty last component and is rejected.
  // The loop counts components in parts.
  for (std::size_t at = 0; at <= path.size(); ++parts) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (!valid_path_component(path.substr(at, end - at))) return std::nullopt;
    at = end + 1;
  }
  // With default registry D, "nginx" and "D/nginx" both become "library/nginx", while "org/app"
  // stays as it is.
  ref.repository = (ref.registry == default_registry && parts == 1 ? "library/" : "") + std::string(path);
  // The limit holds for the name the pull asks for, registry included, so that the whole text parses too.
  if (ref.registry.size() + 1 + ref.repository.size() > 255) return std::nullopt;
  if (!ref.tag && !ref.digest) ref.tag = "latest";
  return ref;
}

}  // namespace orvane::registry
