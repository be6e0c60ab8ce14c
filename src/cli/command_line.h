#pragma once
// The parsed command line: one record per command word, built once by parse_command_line.
// Help, version and usage errors never reach the dispatcher; the parser answers them itself.
// Each record carries its command word; defaults live with the options that set them.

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
  static constexpr std::string_view kWord = "deploy";
  std::filesystem::path spec_path;
  bool dry_run = false;
};
struct Join {
  static constexpr std::string_view kWord = "join";
  std::string token;
  std::optional<std::string> spec_dir;
  std::optional<std::string> service;
  std::uint32_t replicas{};
};
struct Serve {
  static constexpr std::string_view kWord = "serve";
  std::string bind;
  std::optional<std::string> jwt_secret;
  bool no_swagger = false;
};
struct Status {
  static constexpr std::string_view kWord = "status";
};
struct Validate {
  static constexpr std::string_view kWord = "validate";
  std::filesystem::path spec_path;
};
struct Logs {
  static constexpr std::string_view kWord = "logs";
  std::string deployment;
  std::string service;
  std::uint32_t lines{};
  bool follow = false;
  std::optional<std::string> instance;
};
struct Stop {
  static constexpr std::string_view kWord = "stop";
  std::string deployment;
  std::optional<std::string> service;
  bool force = false;
  std::uint64_t timeout{};
};
struct Build {
  static constexpr std::string_view kWord = "build";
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
struct Runtimes {
  static constexpr std::string_view kWord = "runtimes";
};

struct TokenCreate {
  static constexpr std::string_view kWord = "create";
  std::string subject;
  std::optional<std::string> secret;
  std::uint64_t hours{};
  std::string roles;
  bool quiet = false;
};
struct TokenDecode {
  static constexpr std::string_view kWord = "decode";
  std::string token;
  bool json = false;
};
struct TokenInfo {
  static constexpr std::string_view kWord = "info";
};
using TokenCommands = std::variant<TokenCreate, TokenDecode, TokenInfo>;
struct Token {
  static constexpr std::string_view kWord = "token";
  TokenCommands command;
};

struct SpecDump {
  static constexpr std::string_view kWord = "dump";
  std::filesystem::path spec;
  std::string format;
};
using SpecCommands = std::variant<SpecDump>;
struct Spec {
  static constexpr std::string_view kWord = "spec";
  SpecCommands command;
};

struct NodeInit {
  static constexpr std::string_view kWord = "init";
  std::string advertise_addr;
  std::uint16_t api_port{};
  std::uint16_t raft_port{};
  std::uint16_t overlay_port{};
  std::filesystem::path data_dir;
  std::string overlay_cidr;
};
struct NodeJoin {
  static constexpr std::string_view kWord = "join";
  std::string leader_addr;
  std::string token;
  std::string advertise_addr;
  std::string mode;
  std::optional<std::vector<std::string>> services;  // absent when --services is not given
};
struct NodeList {
  static constexpr std::string_view kWord = "list";
  std::string output;
};
struct NodeStatus {
  static constexpr std::string_view kWord = "status";
  std::optional<std::string> node_id;
};
struct NodeRemove {
  static constexpr std::string_view kWord = "remove";
  std::string node_id;
  bool force = false;
};
struct NodeSetMode {
  static constexpr std::string_view kWord = "set-mode";
  std::string node_id;
  std::string mode;
  std::optional<std::vector<std::string>> services;  // absent when --services is not given
};
struct NodeLabel {
  static constexpr std::string_view kWord = "label";
  std::string node_id;
  std::string label;
};
struct NodeGenerateJoinToken {
  static constexpr std::string_view kWord = "generate-join-token";
  std::string deployment;
  std::string api;
  std::string key;  // what the joining host presents to the API as its bearer token
  std::optional<std::string> service;
};
using NodeCommands = std::variant<NodeInit, NodeJoin, NodeList, NodeStatus, NodeRemove, NodeSetMode, NodeLabel,
                                  NodeGenerateJoinToken>;
struct Node {
  static constexpr std::string_view kWord = "node";
  NodeCommands command;
};

using Commands =
    std::variant<Deploy, Join, Serve, Status, Validate, Logs, Stop, Build, Runtimes, Token, Spec, Node>;

struct Cli {
  RuntimeKind runtime{};
  std::filesystem::path state_dir;
  std::uint8_t verbose{};
  Commands command;
};

// Either the parsed command line or the exit status of a command line that is not run
// (0 after help or version on `out`, 2 after a usage error or help on `err`).
using ParseResult = std::variant<Cli, int>;

// `args` are the process arguments, the program path first. The environment is read here
// for the fallback of `serve --jwt-secret`.
ParseResult parse_command_line(std::span<const char* const> args, std::ostream& out, std::ostream& err);

}  // namespace orvane::cli
