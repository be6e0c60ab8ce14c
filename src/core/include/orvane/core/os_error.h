#pragma once
// Texts that end in an operating-system error's description and number, the one form every
// component uses: "No such file or directory (os error 2)". Thread-safe.

#include <string>
#include <system_error>

namespace orvane::core {

// The description of errno value `errnum`, then " (os error N)".
std::string os_error_text(int errnum);

// The same for an error code; a code outside the system and generic categories shows its own
// message without a number.
std::string os_error_text(const std::error_code& code);

}  // namespace orvane::core
