#pragma once
// The steps `node init` and `node join` share in setting up a node: the data directory, the
// refusal to set a node up twice, its key pair and the time texts of its records.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "orvane/overlay/wireguard.h"

namespace orvane::cli {

// Creates the directory and its missing parents; an existing one is kept as it is. The
// directory itself is made 0700 when it is new: it will hold the private key. Throws
// std::system_error.
void create_data_directory(const std::filesystem::path& data_dir);

// Whether anything (a file, a directory, a dangling link) stands at the path; a path that
// cannot be examined counts as free.
bool path_taken(const std::filesystem::path& path);

// The node's key pair. Throws CommandError "Failed to generate WireGuard keys: {why}. Ensure
// 'wg' command is installed." with no cause.
boost::asio::awaitable<overlay::WireGuardKeyPair> generate_node_keys();

// UTC as "2024-05-01T12:00:00+00:00", with ".mmm", ".uuuuuu" or ".nnnnnnnnn" before the offset
// when the time is not on a whole second: the shortest of the three that holds it.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace orvane::cli
