#pragma once
// Captures this test process's log events: the first use installs a subscriber (JSON lines,
// every level) that keeps them in memory.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace orvane::registry::fixtures {

// Drops what was captured so far.
void clear_log();
// Everything captured so far.
std::string log_text();
// The captured events whose message is `message`, as JSON objects.
std::vector<nlohmann::json> logged(std::string_view message);

}  // namespace orvane::registry::fixtures
