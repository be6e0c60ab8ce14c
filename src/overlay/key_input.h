#pragma once
// Hands a key to a child program on its standard input, so it never shows in an argument vector.

#include <string>

#include "orvane/core/unique_fd.h"

namespace orvane::overlay {

// A pipe whose read end already holds all of `text` and sees its end. Meant for keys (44 bytes,
// far below what a pipe holds), so writing before the reader starts never blocks. Throws
// OverlayError Io with the operating system's text.
core::UniqueFd input_holding(const std::string& text);

}  // namespace orvane::overlay
