/*
 * Renders a ScaleSpec as debug text and keeps a ServiceMap whose entries_ vector holds name and
 * spec pairs in first-insertion order, while index_ maps each name to its position in entries_.
 */
#include "orvane/spec/records.h"

#include "orvane/core/debug_text.h"

namespace orvane::spec {
std::string debug_text(const ScaleSpec& scale) {
  // Fixed and Manual are tested first, so any other alternative is read with std::get as Adaptive.
  if (const auto* fixed = std::get_if<ScaleSpec::Fixed>(&scale.variant)) {
    return "Fixed { replicas: " + std::to_string(fixed->replicas) + " }";
  }
  if (std::holds_alternative<ScaleSpec::Manual>(scale.variant)) return "Manual";
  const auto& adaptive = std::get<ScaleSpec::Adaptive>(scale.variant);
  const ScaleTargets& t = adaptive.targets;
  return "Adaptive { min: " + std::to_string(adaptive.min) + ", max: " + std::to_string(adaptive.max) +
         ", cooldown: " + core::optional_debug_text(adaptive.cooldown, [](Duration d) { return duration_debug_text(d); }) + ", targets: ScaleTargets { cpu: " +
         core::optional_debug_text(t.cpu) + ", memory: " + core::optional_debug_text(t.memory) + ", rps: " + core::optional_debug_text(t.rps) + " } }";
}

void ServiceMap::insert_or_assign(std::string name, ServiceSpec service) {
  auto found = index_.find(name);
  if (found != index_.end()) {
    // Reassigning an existing name replaces only the spec, so the name keeps the position it was
    // first inserted at.
    entries_[found->second].second = std::move(service);
    return;
  }
  // The index copies name before name is moved into entries_; the position recorded is the size
  // before the push, which is the new entry's index.
  index_.emplace(name, entries_.size());
  entries_.emplace_back(std::move(name), std::move(service));
}

const ServiceSpec* ServiceMap::find(std::string_view name) const {
  auto found = index_.find(name);
  return found == index_.end() ? nullptr : &entries_[found->second].second;
}

}  // namespace orvane::spec
