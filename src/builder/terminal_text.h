#pragma once
// Texts from outside (build output, Dockerfile contents, error texts of buildah) made safe to put
// on a terminal. Stateless and thread-safe.

#include <string>
#include <string_view>

namespace orvane::builder {

// The text as valid UTF-8 (a byte that starts no well-formed sequence becomes U+FFFD), with every
// C0 control but tab (and line feed when `keep_line_feeds`), DEL and every C1 control written as
// a visible escape: "\x1b", "\x7f", "\u009b".
std::string terminal_safe(std::string_view text, bool keep_line_feeds);

}  // namespace orvane::builder
