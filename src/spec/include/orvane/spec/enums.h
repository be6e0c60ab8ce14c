/*
 * Declares the one-byte enumerations of a specification, each with a table of lower-case names
 * indexed by the enumerator's value. enum_names is overloaded on std::type_identity, so a template
 * can find an enumeration's table from its type alone. to_string indexes that table. TimeoutAction
 * and FailureAction share one table, so their names coincide. A new enumerator must go into its
 * table at the same position, or names and values would pair up wrongly.
 */
#pragma once
// The enumerations of a specification. Each is numbered in declaration order, stored in one
// byte, and written and accepted only as its exact lower-case name (to_string); the names in
// declaration order come from enum_names, which the readers use.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace orvane::spec {

enum class ResourceType : std::uint8_t { Service, Job, Cron };
enum class NodeMode : std::uint8_t { Shared, Dedicated, Exclusive };
enum class PullPolicy : std::uint8_t { Always, IfNotPresent, Never };
enum class JoinMode : std::uint8_t { Open, Token, Closed };
enum class JoinScope : std::uint8_t { Service, Global };
enum class Protocol : std::uint8_t { Http, Https, Tcp, Udp, Websocket };
enum class ExposeType : std::uint8_t { Public, Internal };
enum class DependencyCondition : std::uint8_t { Started, Healthy, Ready };
enum class TimeoutAction : std::uint8_t { Fail, Warn, Continue };
enum class FailureAction : std::uint8_t { Fail, Warn, Continue };
enum class InitFailureAction : std::uint8_t { Fail, Restart, Backoff };
enum class PanicAction : std::uint8_t { Restart, Shutdown, Isolate };
enum class StorageTier : std::uint8_t { Local, Cached, Network };

namespace enum_tables {
// Each table lists names in the same order as its enumeration's declaration.
inline constexpr std::array<std::string_view, 3> kResourceType{"service", "job", "cron"};
inline constexpr std::array<std::string_view, 3> kNodeMode{"shared", "dedicated", "exclusive"};
// Written in snake case, unlike the enumerator IfNotPresent.
inline constexpr std::array<std::string_view, 3> kPullPolicy{"always", "if_not_present", "never"};
inline constexpr std::array<std::string_view, 3> kJoinMode{"open", "token", "closed"};
inline constexpr std::array<std::string_view, 2> kJoinScope{"service", "global"};
inline constexpr std::array<std::string_view, 5> kProtocol{"http", "https", "tcp", "udp", "websocket"};
inline constexpr std::array<std::string_view, 2> kExposeType{"public", "internal"};
inline constexpr std::array<std::string_view, 3> kDependencyCondition{"started", "healthy", "ready"};
// Shared by TimeoutAction and FailureAction, whose enumerators are declared in this same order.
inline constexpr std::array<std::string_view, 3> kActions{"fail", "warn", "continue"};
inline constexpr std::array<std::string_view, 3> kInitFailureAction{"fail", "restart", "backoff"};
inline constexpr std::array<std::string_view, 3> kPanicAction{"restart", "shutdown", "isolate"};
inline constexpr std::array<std::string_view, 3> kStorageTier{"local", "cached", "network"};
}  // namespace enum_tables

// The type_identity tag selects the overload by type without needing a value of the enumeration.
constexpr std::span<const std::string_view> enum_names(std::type_identity<ResourceType>) { return enum_tables::kResourceType; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<NodeMode>) { return enum_tables::kNodeMode; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<PullPolicy>) { return enum_tables::kPullPolicy; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<JoinMode>) { return enum_tables::kJoinMode; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<JoinScope>) { return enum_tables::kJoinScope; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<Protocol>) { return enum_tables::kProtocol; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<ExposeType>) { return enum_tables::kExposeType; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<DependencyCondition>) {
  return enum_tables::kDependencyCondition;
}
constexpr std::span<const std::string_view> enum_names(std::type_identity<TimeoutAction>) { return enum_tables::kActions; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<FailureAction>) { return enum_tables::kActions; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<InitFailureAction>) {
  return enum_tables::kInitFailureAction;
}
constexpr std::span<const std::string_view> enum_names(std::type_identity<PanicAction>) { return enum_tables::kPanicAction; }
constexpr std::span<const std::string_view> enum_names(std::type_identity<StorageTier>) { return enum_tables::kStorageTier; }

// The lower-case name of any enumeration above.
template <class E>
  requires requires { enum_names(std::type_identity<E>{}); }
// The requires clause limits to_string to types that have an enum_names overload.
constexpr std::string_view to_string(E value) {
  // No bounds check, so the value must be a declared enumerator.
  return enum_names(std::type_identity<E>{})[static_cast<std::size_t>(value)];
}

// Mixed-case names for listings meant for people ("Http", "Public", "Cron", "Healthy").
std::string_view display_name(ResourceType rtype);
// Display names exist for only five of the enumerations.
std::string_view display_name(Protocol protocol);
std::string_view display_name(ExposeType expose);
std::string_view display_name(DependencyCondition condition);
std::string_view display_name(PullPolicy policy);

}  // namespace orvane::spec
