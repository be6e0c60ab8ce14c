/*
 * Polls every 5 ms against a steady-clock deadline; the condition runs before the deadline check,
 * so even a zero bound tests it once.
 */
#include "wait.h"

#include <thread>

namespace orvane::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace orvane::testing
