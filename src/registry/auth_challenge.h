#pragma once
// The first challenge of a WWW-Authenticate header: its scheme and parameters
// (Bearer realm="...",service="...",scope="..."; Basic realm="...").

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::registry {

struct AuthChallenge {
  std::string scheme;  // lower case
  std::map<std::string, std::string> params;  // names in lower case, values unquoted
  const std::string* param(std::string_view name) const {
    const auto found = params.find(std::string(name));
    return found != params.end() ? &found->second : nullptr;
  }
};

// None when the header has no scheme.
std::optional<AuthChallenge> parse_challenge(std::string_view header);

}  // namespace orvane::registry
