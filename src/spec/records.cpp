#include "orvane/spec/records.h"

namespace orvane::spec {
namespace {

template <class T>
std::string optional_text(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_same_v<T, Duration>) {
    return "Some(" + duration_debug_text(*value) + ")";
  } else {
    return "Some(" + std::to_string(*value) + ")";
  }
}

}  // namespace

std::string debug_text(const ScaleSpec& scale) {
  if (const auto* fixed = std::get_if<ScaleSpec::Fixed>(&scale.variant)) {
    return "Fixed { replicas: " + std::to_string(fixed->replicas) + " }";
  }
  if (std::holds_alternative<ScaleSpec::Manual>(scale.variant)) return "Manual";
  const auto& adaptive = std::get<ScaleSpec::Adaptive>(scale.variant);
  const ScaleTargets& t = adaptive.targets;
  return "Adaptive { min: " + std::to_string(adaptive.min) + ", max: " + std::to_string(adaptive.max) +
         ", cooldown: " + optional_text(adaptive.cooldown) + ", targets: ScaleTargets { cpu: " +
         optional_text(t.cpu) + ", memory: " + optional_text(t.memory) + ", rps: " + optional_text(t.rps) + " } }";
}

void ServiceMap::insert_or_assign(std::string name, ServiceSpec service) {
  auto found = index_.find(name);
  if (found != index_.end()) {
    entries_[found->second].second = std::move(service);
    return;
  }
  index_.emplace(name, entries_.size());
  entries_.emplace_back(std::move(name), std::move(service));
}

const ServiceSpec* ServiceMap::find(std::string_view name) const {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &entries_[found->second].second;
}

}  // namespace orvane::spec
