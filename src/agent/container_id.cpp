/*
 * Formats a ContainerId two ways: the display form "service-rep-N" and a structured debug form
 * with the service quoted.
 */
#include "orvane/agent/container_id.h"

#include "orvane/core/debug_text.h"

namespace orvane::agent {

std::string ContainerId::to_string() const { return service + "-rep-" + std::to_string(replica); }

std::string debug_text(const ContainerId& id) {
  return "ContainerId { service: " + core::quoted(id.service) + ", replica: " + std::to_string(id.replica) + " }";
}

}  // namespace orvane::agent
