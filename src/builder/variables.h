#pragma once
// Resolving a word as written in a Dockerfile: quotes removed, escapes applied, and variable
// references ($NAME, ${NAME}, ${NAME:-word}, ${NAME-word}, ${NAME:+word}, ${NAME+word},
// ${NAME:?message}, ${NAME?message}) replaced. Stateless.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::builder {

// The value of a variable; nothing when it is not set.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

enum class WhenUnset {
  Empty,          // a plain reference to an unset variable gives the empty text
  KeepReference,  // it stays as written, for a later expansion against the image's own variables
};

// Throws BuildError VariableExpansion: an unclosed quote or "${", a bad name, or a
// ${NAME:?message} whose variable is unset (or empty).
std::string resolve_word(std::string_view text, char escape, const VariableLookup& lookup, WhenUnset unset);

}  // namespace orvane::builder
