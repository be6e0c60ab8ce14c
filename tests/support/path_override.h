#pragma once
// PATH for the duration of a test, restored after it. Not thread-safe: the tests that use it set
// PATH from the test's own thread while nothing else starts programs.

#include <cstdlib>
#include <optional>
#include <string>

namespace orvane::testing {

class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;
  ~PathOverride() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace orvane::testing
