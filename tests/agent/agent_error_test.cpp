/*
 * Pins the display text of every AgentError kind and of ContainerId, and the debug form that names
 * the kind and quotes text fields.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "orvane/agent/agent_error.h"
#include "orvane/agent/container_id.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

// Names pass through unchanged. A timeout keeps a whole count in its own unit, so 3600s stays in
// seconds, but a fractional count moves up one unit: 1500ms shows as 1.5s, 1500ns the same way,
// and zero keeps nanoseconds.
TEST(AgentError, DisplaysEachKindWithItsFields) {
  const struct {
    AgentError error;
    std::string_view display;
  } cases[] = {
      {AgentError::not_found("web-rep-1", "container not found"), "Container 'web-rep-1' not found: container not found"},
      {AgentError::pull_failed("nginx", "x"), "Failed to pull image 'nginx': x"},
      {AgentError::create_failed("runtime", "x"), "Failed to create container 'runtime': x"},
      {AgentError::start_failed("web-rep-2", "x"), "Failed to start container 'web-rep-2': x"},
      {AgentError::unexpected_exit("web-1", -1), "Container 'web-1' exited unexpectedly with code -1"},
      {AgentError::health_check_failed("a", "x"), "Health check failed for 'a': x"},
      {AgentError::init_action_failed("a", "x"), "Init action failed for 'a': x"},
      {AgentError::timeout(3600s), "Timeout after 3600s"},
      {AgentError::timeout(100ms), "Timeout after 100ms"},
      {AgentError::timeout(1500ms), "Timeout after 1.5s"},
      {AgentError::timeout(0ns), "Timeout after 0ns"},
      {AgentError::timeout(1500ns), "Timeout after 1.5\xc2\xb5s"},
      {AgentError::dependency_timeout("api", "db", "healthy", 300s),
       "Dependency timeout: 'api' waiting for 'db' (healthy) after 300s"},
      {AgentError::invalid_spec("x"), "Invalid spec: x"},
      {AgentError::network("x"), "Network error: x"},
      {AgentError::configuration("x"), "Configuration error: x"},
      {AgentError::internal("x"), "Internal error: x"},
  };
  // what() is compared as the whole display text, so any change to a prefix, a quote or a
  // separator fails here.
  for (const auto& c : cases) EXPECT_EQ(c.error.what(), c.display);
}

// A single text field sits in parentheses. Several fields go in braces with their names. Texts are
// double-quoted, while numbers and durations are bare.
TEST(AgentError, DebugFormNamesTheKindAndQuotesTexts) {
  EXPECT_EQ(AgentError::internal("x").debug_text(), "Internal(\"x\")");
  EXPECT_EQ(AgentError::not_found("web-rep-1", "gone").debug_text(),
            "NotFound { container: \"web-rep-1\", reason: \"gone\" }");
  EXPECT_EQ(AgentError::unexpected_exit("w", 3).debug_text(), "UnexpectedExit { id: \"w\", code: 3 }");
  EXPECT_EQ(AgentError::timeout(100ms).debug_text(), "Timeout { timeout: 100ms }");
}

// The display form joins service and replica with "-rep-"; the debug form names both fields.
TEST(ContainerId, DisplayAndDebugForms) {
  const ContainerId id{"api", 10};
  EXPECT_EQ(id.to_string(), "api-rep-10");
  EXPECT_EQ(debug_text(id), "ContainerId { service: \"api\", replica: 10 }");
}

}  // namespace
}  // namespace orvane::agent
