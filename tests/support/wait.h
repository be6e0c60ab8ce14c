#pragma once
// The one way a test waits for something another thread or process does: poll the real
// condition until it holds or a deadline passes, never a sleep of a guessed length.

#include <chrono>
#include <functional>

namespace orvane::testing {

// True as soon as `condition` holds; false once `bound` has passed without it. Use as
// `ASSERT_TRUE(wait_until(...)) << "what never happened"`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound);

}  // namespace orvane::testing
