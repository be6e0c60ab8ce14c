/*
 * AgentError is a std::runtime_error that also keeps its kind, up to three text fields, an exit
 * code and a timeout. The constructor builds the human-readable message once through display, and
 * the kept fields let debug_text render a struct-like form later. Each named factory fills only
 * the fields its kind uses and leaves the rest empty or zero. So what() gives a sentence, while
 * debug_text gives a labelled form with every text field passed through core::quoted.
 */
#include "orvane/agent/agent_error.h"

#include <utility>

#include "orvane/core/debug_text.h"
#include "orvane/spec/duration.h"

namespace orvane::agent {
namespace {

using Kind = AgentError::Kind;

// The meaning of a, b and c depends on the kind. For example, DependencyTimeout with a = "web", b
// = "db", c = "healthy" gives "Dependency timeout: 'web' waiting for 'db' (healthy) after "
// followed by the duration text. Kinds that need fewer fields ignore the others, so an empty field
// never shows in their message.
std::string display(Kind kind, const std::string& a, const std::string& b, const std::string& c, std::int32_t code,
                    std::chrono::nanoseconds timeout) {
  switch (kind) {
    case Kind::NotFound: return "Container '" + a + "' not found: " + b;
    case Kind::PullFailed: return "Failed to pull image '" + a + "': " + b;
    case Kind::CreateFailed: return "Failed to create container '" + a + "': " + b;
    case Kind::StartFailed: return "Failed to start container '" + a + "': " + b;
    case Kind::UnexpectedExit: return "Container '" + a + "' exited unexpectedly with code " + std::to_string(code);
    case Kind::HealthCheckFailed: return "Health check failed for '" + a + "': " + b;
    case Kind::InitActionFailed: return "Init action failed for '" + a + "': " + b;
    case Kind::Timeout: return "Timeout after " + spec::duration_debug_text(timeout);
    case Kind::DependencyTimeout:
      return "Dependency timeout: '" + a + "' waiting for '" + b + "' (" + c + ") after " + spec::duration_debug_text(timeout);
    case Kind::InvalidSpec: return "Invalid spec: " + a;
    case Kind::Network: return "Network error: " + a;
    case Kind::Configuration: return "Configuration error: " + a;
    case Kind::Internal: return "Internal error: " + a;
  }
  // Every enumerator is handled above, so this is reached only for a value outside them, such as
  // one produced by a cast. The message then falls back to the first field.
  return a;
}

}  // namespace

// The base class is initialized before any member, so display reads first, second and third while
// they are still intact. The moves into first_, second_ and third_ happen afterwards. If they ran
// first, the message would be built from emptied strings.
AgentError::AgentError(Kind kind, std::string first, std::string second, std::string third, std::int32_t code,
                       std::chrono::nanoseconds timeout)
    : std::runtime_error(display(kind, first, second, third, code, timeout)),
      kind_(kind),
      first_(std::move(first)),
      second_(std::move(second)),
      third_(std::move(third)),
      code_(code),
      timeout_(timeout) {}

AgentError AgentError::not_found(std::string container, std::string reason) {
  // Each factory builds through the six-argument constructor. Fields the kind does not use stay as
  // empty strings, code 0 and a zero timeout.
  return {Kind::NotFound, std::move(container), std::move(reason), {}, 0, {}};
}
AgentError AgentError::pull_failed(std::string image, std::string reason) {
  return {Kind::PullFailed, std::move(image), std::move(reason), {}, 0, {}};
}
AgentError AgentError::create_failed(std::string id, std::string reason) {
  return {Kind::CreateFailed, std::move(id), std::move(reason), {}, 0, {}};
}
AgentError AgentError::start_failed(std::string id, std::string reason) {
  return {Kind::StartFailed, std::move(id), std::move(reason), {}, 0, {}};
}
AgentError AgentError::unexpected_exit(std::string id, std::int32_t code) {
  // UnexpectedExit carries no reason. Its second field stays empty, and both the message and
  // debug_text show only the id and the code.
  return {Kind::UnexpectedExit, std::move(id), {}, {}, code, {}};
}
AgentError AgentError::health_check_failed(std::string id, std::string reason) {
  return {Kind::HealthCheckFailed, std::move(id), std::move(reason), {}, 0, {}};
}
AgentError AgentError::init_action_failed(std::string id, std::string reason) {
  return {Kind::InitActionFailed, std::move(id), std::move(reason), {}, 0, {}};
}
// Timeout has no text fields, so both of its texts depend only on the duration.
AgentError AgentError::timeout(std::chrono::nanoseconds timeout) { return {Kind::Timeout, {}, {}, {}, 0, timeout}; }
AgentError AgentError::dependency_timeout(std::string service, std::string dependency, std::string condition,
                                          std::chrono::nanoseconds timeout) {
  return {Kind::DependencyTimeout, std::move(service), std::move(dependency), std::move(condition), 0, timeout};
}
AgentError AgentError::invalid_spec(std::string text) { return {Kind::InvalidSpec, std::move(text), {}, {}, 0, {}}; }
AgentError AgentError::network(std::string text) { return {Kind::Network, std::move(text), {}, {}, 0, {}}; }
AgentError AgentError::configuration(std::string text) { return {Kind::Configuration, std::move(text), {}, {}, 0, {}}; }
AgentError AgentError::internal(std::string text) { return {Kind::Internal, std::move(text), {}, {}, 0, {}}; }

// pair labels the first two fields with the given names, and one wraps the first field in
// parentheses. The three kinds that need something else (UnexpectedExit, Timeout,
// DependencyTimeout) are formatted inline below.
std::string AgentError::debug_text() const {
  auto pair = [this](const char* name, const char* f1, const char* f2) {
    return std::string(name) + " { " + f1 + ": " + core::quoted(first_) + ", " + f2 + ": " + core::quoted(second_) + " }";
  };
  auto one = [this](const char* name) { return std::string(name) + "(" + core::quoted(first_) + ")"; };
  switch (kind_) {
    case Kind::NotFound: return pair("NotFound", "container", "reason");
    case Kind::PullFailed: return pair("PullFailed", "image", "reason");
    case Kind::CreateFailed: return pair("CreateFailed", "id", "reason");
    case Kind::StartFailed: return pair("StartFailed", "id", "reason");
    case Kind::UnexpectedExit:
      return "UnexpectedExit { id: " + core::quoted(first_) + ", code: " + std::to_string(code_) + " }";
    case Kind::HealthCheckFailed: return pair("HealthCheckFailed", "id", "reason");
    case Kind::InitActionFailed: return pair("InitActionFailed", "id", "reason");
    case Kind::Timeout: return "Timeout { timeout: " + spec::duration_debug_text(timeout_) + " }";
    case Kind::DependencyTimeout:
      return "DependencyTimeout { service: " + core::quoted(first_) + ", dependency: " + core::quoted(second_) +
             ", condition: " + core::quoted(third_) + ", timeout: " + spec::duration_debug_text(timeout_) + " }";
    case Kind::InvalidSpec: return one("InvalidSpec");
    case Kind::Network: return one("Network");
    case Kind::Configuration: return one("Configuration");
    case Kind::Internal: return one("Internal");
  }
  // This is reached only for a kind outside the enumerators, and then the constructor's message is
  // returned.
  return what();
}

}  // namespace orvane::agent
