#pragma once
// The identity of one container: a service name and a replica number. Plain value.

#include <cstdint>
#include <functional>
#include <string>

namespace orvane::agent {

struct ContainerId {
  std::string service;
  std::uint32_t replica = 0;  // scaling numbers replicas from 1

  // The display form logs and error texts use: "web-rep-2".
  std::string to_string() const;
  bool operator==(const ContainerId&) const = default;
};

// `ContainerId { service: "web", replica: 2 }`.
std::string debug_text(const ContainerId& id);

struct ContainerIdHash {
  std::size_t operator()(const ContainerId& id) const noexcept {
    return std::hash<std::string>{}(id.service) * 31 + id.replica;
  }
};

}  // namespace orvane::agent
