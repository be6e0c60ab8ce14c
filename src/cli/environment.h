#pragma once
// Settings the command line takes from the environment.

#include <optional>
#include <string>

namespace orvane::cli {

// The secret that signs and checks bearer tokens when no option gives one.
inline constexpr const char* kJwtSecretVariable = "ORVANE_JWT_SECRET";

// The variable's value; absent when it is unset or not valid UTF-8, so a garbled value never
// becomes a secret nobody can type.
std::optional<std::string> utf8_environment(const char* name);

}  // namespace orvane::cli
