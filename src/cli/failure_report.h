#pragma once
// The text the process entry prints on standard error when a command fails.

#include <exception>
#include <string>

namespace orvane::cli {

// "Error: " and the outermost message, then "Caused by:" and the nested causes (one indented
// by four blanks, several numbered from 0). Ends with a line break.
std::string failure_report(std::exception_ptr failure);

}  // namespace orvane::cli
