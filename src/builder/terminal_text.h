#pragma once
// Texts from outside (build output, Dockerfile contents, error texts of buildah) made safe to put
// on a terminal. Stateless and thread-safe.

#include <string>
#include <string_view>

namespace orvane::builder {

// core::printable, except that tabs (and line feeds when `keep_line_feeds`) stay as they are:
// build output is laid out with them.
std::string terminal_safe(std::string_view text, bool keep_line_feeds);

}  // namespace orvane::builder
