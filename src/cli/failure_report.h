#pragma once
// The text the process entry prints on standard error when a command fails.

#include <exception>
#include <string>

namespace orvane::cli {

// "Error: " and the outermost message, then "Caused by:" and the nested causes (one indented
// by four blanks, several numbered from 0). Ends with a line break.
std::string failure_report(std::exception_ptr failure);

// The error's whole text: what() ends at a NUL byte, which a specification's texts may hold.
std::string error_text(const std::exception& error);

}  // namespace orvane::cli
