/*
 * Checks how failure_report lays out a chain of nested exceptions. The helper turns a list of
 * messages into a std::exception_ptr whose outer message is the list's first item, each later item
 * nested inside the one before through std::throw_with_nested. A table then pairs each chain with
 * the exact report expected: one cause is printed without a number, several causes are numbered
 * from 0, and the extra lines of a multi-line message are indented under its first line.
 */
#include "failure_report.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane::cli {
namespace {

// Builds a failure whose messages are `chain`, outermost first.
std::exception_ptr failure(std::vector<std::string> chain) {
  std::exception_ptr current;
  // Walks from the innermost message outward, so the last item is thrown alone and each earlier
  // item wraps what was built so far.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    try {
      if (current) {
        try {
          // Rethrowing inside this try lets throw_with_nested capture the previous failure as the
          // nested exception of the new one; throw_with_nested always throws, so the plain throw
          // below runs only for the innermost message.
          std::rethrow_exception(current);
        } catch (...) {
          std::throw_with_nested(std::runtime_error(*it));
        }
      }
      throw std::runtime_error(*it);
    } catch (...) {
      current = std::current_exception();
    }
  }
  return current;
}

TEST(FailureReport, Layouts) {
  const struct {
    std::vector<std::string> chain;
    std::string report;
  } cases[] = {
      {{"Failed to parse"}, "Error: Failed to parse\n"},
      {{"Failed to initialize observability", "Failed to initialize logging: boom"},
       "Error: Failed to initialize observability\n\nCaused by:\n    Failed to initialize logging: boom\n"},
      {{"Outer", "first", "second", "third"},
       "Error: Outer\n\nCaused by:\n    0: first\n    1: second\n    2: third\n"},
      {{"Outer", "line one\nline two"}, "Error: Outer\n\nCaused by:\n    line one\n    line two\n"},
      {{"Outer", "a", "b\nc"}, "Error: Outer\n\nCaused by:\n    0: a\n    1: b\n       c\n"},
  };
  for (const auto& c : cases) {
    // Names each case by its outer message.
    SCOPED_TRACE(c.chain.front());
    EXPECT_EQ(failure_report(failure(c.chain)), c.report);
  }
}

}  // namespace
}  // namespace orvane::cli
