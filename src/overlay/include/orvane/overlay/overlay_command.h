#pragma once
// Runs one outside program of the overlay (`ip link del wg-...`, say) with uniform failures.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace orvane::overlay {

// A program still running after this is ended, with everything it started.
inline constexpr std::chrono::seconds kOverlayCommandTimeout{30};

// Runs `program` with `args`, standard input inherited and its output captured; standard output
// is dropped. Throws OverlayError Network: "Failed to run {program}: {os error}" when it cannot
// be started, "Command {program} failed: {standard error}" when it exits unsuccessfully (its
// standard error as UTF-8, invalid bytes replaced, not trimmed), "Command {program} timed out after 30 s"
// past kOverlayCommandTimeout. Only the program's name is named, never its arguments.
boost::asio::awaitable<void> run_overlay_command(std::string program, std::vector<std::string> args);

}  // namespace orvane::overlay
