/*
 * Turns a service's env map into "NAME=value" strings in map order. A value starting with "$E:" is
 * replaced by the agent's own variable of that name. An unset or non-UTF-8 variable throws
 * EnvError, and an empty one adds a warning.
 */
#include "orvane/agent/env.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "orvane/core/utf8.h"

namespace orvane::agent {
namespace {

constexpr std::string_view kReferenceMarker = "$E:";

}  // namespace

EnvError::EnvError(std::string name)
    : std::runtime_error("environment variable '" + name + "' referenced by $E:" + name + " is not set"),
      name_(std::move(name)) {}

ResolvedEnv resolve_env(const spec::StringMap& env) {
  ResolvedEnv resolved;
  resolved.vars.reserve(env.size());
  for (const auto& [name, value] : env) {
    // Only a leading marker counts: "x$E:A" is taken literally.
    if (!value.starts_with(kReferenceMarker)) {
      resolved.vars.push_back(name + "=" + value);
      continue;
    }
    // "$E:HOME" yields the name "HOME".
    const std::string referenced = value.substr(kReferenceMarker.size());
    // No variable's name holds "=" or NUL, but getenv would match such a name against part of
    // another variable's entry.
    const bool plain_name = referenced.find_first_of(std::string_view("=\0", 2)) == std::string::npos;
    const char* found = plain_name ? std::getenv(referenced.c_str()) : nullptr;
    if (found == nullptr || !core::is_utf8(found)) throw EnvError(referenced);
    // An empty value still produces an entry, such as "NAME=", alongside the warning.
    if (*found == '\0') resolved.warnings.push_back("environment variable '" + referenced + "' is set but empty");
    resolved.vars.push_back(name + "=" + found);
  }
  return resolved;
}

}  // namespace orvane::agent
