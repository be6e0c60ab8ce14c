/*
 * Maps several enumerations to mixed-case names for people by indexing a table, in declaration
 * order, with the enumerator's numeric value. Each table must keep its enumeration's order, and
 * only declared enumerators may be passed.
 */
#include "orvane/spec/enums.h"

namespace orvane::spec {

std::string_view display_name(ResourceType rtype) {
  static constexpr std::string_view names[] = {"Service", "Job", "Cron"};
  return names[static_cast<std::size_t>(rtype)];
}

std::string_view display_name(Protocol protocol) {
  static constexpr std::string_view names[] = {"Http", "Https", "Tcp", "Udp", "Websocket"};
  return names[static_cast<std::size_t>(protocol)];
}

std::string_view display_name(ExposeType expose) {
  // With only two values, a comparison replaces the table; any value other than Public shows as
  // "Internal".
  return expose == ExposeType::Public ? "Public" : "Internal";
}

std::string_view display_name(DependencyCondition condition) {
  static constexpr std::string_view names[] = {"Started", "Healthy", "Ready"};
  return names[static_cast<std::size_t>(condition)];
}

std::string_view display_name(PullPolicy policy) {
  static constexpr std::string_view names[] = {"Always", "IfNotPresent", "Never"};
  return names[static_cast<std::size_t>(policy)];
}

}  // namespace orvane::spec
