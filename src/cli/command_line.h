#pragma once
// The parsed command line: one record per command word, built once by parse_command_line.
// Help, version and usage errors never reach the dispatcher; the parser answers them itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::cli {

enum class RuntimeKind { Mock, Oci };
std::string_view display_name(RuntimeKind kind);  // "Mock", "Oci"

struct Deploy {
  std::filesystem::path spec_path;
  bool dry_run = false;
};
struct Join {
  std::string token;
  std::optional<std::string> spec_dir;
  std::optional<std::string> service;
  std::uint32_t replicas = 1;
};
struct Serve {
  std::string bind;
  std::optional<std::string> jwt_secret;
  bool no_swagger = false;
};
struct Status {};
struct Validate {
  std::filesystem::path spec_path;
};
struct Logs {
  std::string deployment;
  std::string service;
  std::uint32_t lines = 100;
  bool follow = false;
  std::optional<std::string> instance;
};
struct Stop {
  std::string deployment;
  std::optional<std::string> service;
  bool force = false;
  std::uint64_t timeout = 30;
};
struct Build {
  std::filesystem::path context;
  std::optional<std::filesystem::path> file;
  std::vector<std::string> tags;
  std::optional<std::string> runtime;
  bool runtime_auto = false;
  std::vector<std::string> build_args;
  std::optional<std::string> target;
  bool no_cache = false;
  bool push = false;
  bool no_tui = false;
  bool verbose_build = false;
};
struct Runtimes {};

struct TokenCreate {
  std::string subject;
  std::optional<std::string> secret;
  std::uint64_t hours = 24;
  std::string roles;
  bool quiet = false;
};
struct TokenDecode {
  std::string token;
  bool json = false;
};
struct TokenInfo {};
using TokenCommands = std::variant<TokenCreate, TokenDecode, TokenInfo>;
struct Token {
  TokenCommands command;
};

struct SpecDump {
  std::filesystem::path spec;
  std::string format;
};
using SpecCommands = std::variant<SpecDump>;
struct Spec {
  SpecCommands command;
};

struct NodeInit {
  std::string advertise_addr;
  std::uint16_t api_port = 8080;
  std::uint16_t raft_port = 9000;
  std::uint16_t overlay_port = 51820;
  std::filesystem::path data_dir;
  std::string overlay_cidr;
};
struct NodeJoin {
  std::string leader_addr;
  std::string token;
  std::string advertise_addr;
  std::string mode;
  std::vector<std::string> services;
};
struct NodeList {
  std::string output;
};
struct NodeStatus {
  std::optional<std::string> node_id;
};
struct NodeRemove {
  std::string node_id;
  bool force = false;
};
struct NodeSetMode {
  std::string node_id;
  std::string mode;
  std::vector<std::string> services;
};
struct NodeLabel {
  std::string node_id;
  std::string label;
};
struct NodeGenerateJoinToken {
  std::string deployment;
  std::string api;
  std::optional<std::string> service;
};
using NodeCommands = std::variant<NodeInit, NodeJoin, NodeList, NodeStatus, NodeRemove, NodeSetMode, NodeLabel,
                                  NodeGenerateJoinToken>;
struct Node {
  NodeCommands command;
};

using Commands =
    std::variant<Deploy, Join, Serve, Status, Validate, Logs, Stop, Build, Runtimes, Token, Spec, Node>;

struct Cli {
  RuntimeKind runtime = RuntimeKind::Mock;
  std::filesystem::path state_dir;
  std::uint8_t verbose = 0;
  Commands command;
};

// Either the parsed command line or the exit status of a command line that is not run
// (0 after help or version on `out`, 2 after a usage error or help on `err`).
using ParseResult = std::variant<Cli, int>;

// `args` are the process arguments, the program path first. The environment is read here
// for the fallback of `serve --jwt-secret`.
ParseResult parse_command_line(std::span<const char* const> args, std::ostream& out, std::ostream& err);

}  // namespace orvane::cli
