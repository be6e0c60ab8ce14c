#pragma once
// A container's environment from its service's `env` map: a value "$E:NAME" stands for the
// agent's own variable NAME; every other value is taken literally.

#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/spec/records.h"

namespace orvane::agent {

struct ResolvedEnv {
  std::vector<std::string> vars;      // "NAME=value", one per map entry, in the map's order
  std::vector<std::string> warnings;  // one per reference to a variable that is set but empty
};

// what(): "environment variable 'NAME' referenced by $E:NAME is not set"
class EnvError : public std::runtime_error {
 public:
  explicit EnvError(std::string name);
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
};

// Reads the process environment; a referenced variable that is unset or not UTF-8 throws.
ResolvedEnv resolve_env(const spec::StringMap& env);

}  // namespace orvane::agent
