#include "command_line.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include "help_text.h"
#include "orvane/core/utf8.h"

namespace orvane::cli {

std::string_view display_name(RuntimeKind kind) { return kind == RuntimeKind::Mock ? "Mock" : "Oci"; }

namespace {

constexpr std::string_view kVersion = "0.1.0";

// Strict decimal: digits only, no sign, no blanks, no leading zero, no radix prefix.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <class T>
CLI::Validator decimal_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (parse_decimal<T>(text)) return {};
        return "invalid value '" + text + "': expected a decimal whole number from 0 to " +
               std::to_string(std::numeric_limits<T>::max());
      },
      "", "");
}

CLI::Validator utf8_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return orvane::core::is_utf8(text) ? "" : "invalid UTF-8 in value"; }, "", "");
}

enum class ValueType { Text, Path, U16, U32, U64 };

// Builds the description on top of CLI11, keeping what its help text leaves out.
class TreeBuilder {
 public:
  explicit TreeBuilder(HelpTree& tree) : tree_(tree) {}

  CLI::App* command(CLI::App* parent, const std::string& name, const std::string& about,
                    const std::string& long_about = {}) {
    CLI::App* app = parent->add_subcommand(name, about);
    finish_command(app, long_about);
    return app;
  }

  void finish_command(CLI::App* app, const std::string& long_about) {
    app->set_version_flag("-V,--version", version_text(app), "Print version");
    tree_.long_about[app] = long_about;
  }

  CLI::Option* positional(CLI::App* app, const std::string& value_name, const std::string& help, ValueType type,
                          bool required, std::optional<std::string> default_text = std::nullopt) {
    CLI::Option* opt = app->add_option(value_name, help)->expected(1);
    opt->required(required);
    return finish(opt, value_name, type, std::move(default_text));
  }

  CLI::Option* option(CLI::App* app, const std::string& names, const std::string& value_name,
                      const std::string& help, ValueType type, std::optional<std::string> default_text = std::nullopt,
                      bool required = false) {
    CLI::Option* opt = app->add_option(names, help)->expected(1)->allow_extra_args(false);
    opt->required(required);
    return finish(opt, value_name, type, std::move(default_text));
  }

  CLI::Option* list(CLI::App* app, const std::string& names, const std::string& value_name, const std::string& help) {
    CLI::Option* opt = app->add_option(names, help)->expected(1)->allow_extra_args(false);
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    tree_.args[opt] = ArgHelp{value_name, {}, {}, {}, true};
    opt->check(utf8_validator());
    return opt;
  }

  CLI::Option* flag(CLI::App* app, const std::string& names, const std::string& help) {
    return app->add_flag(names, help);
  }

 private:
  CLI::Option* finish(CLI::Option* opt, const std::string& value_name, ValueType type,
                      std::optional<std::string> default_text) {
    switch (type) {
      case ValueType::Text: opt->check(utf8_validator()); break;
      case ValueType::Path: break;
      case ValueType::U16: opt->check(decimal_validator<std::uint16_t>()); break;
      case ValueType::U32: opt->check(decimal_validator<std::uint32_t>()); break;
      case ValueType::U64: opt->check(decimal_validator<std::uint64_t>()); break;
    }
    tree_.args[opt] = ArgHelp{value_name, std::move(default_text), {}, {}, false};
    return opt;
  }

  static std::string version_text(const CLI::App* app) {
    std::string path;
    for (const CLI::App* a = app; a->get_parent() != nullptr; a = a->get_parent()) path = " " + a->get_name() + path;
    return "orvane" + path + " " + std::string(kVersion);
  }

  HelpTree& tree_;
};

void add_help_command(CLI::App* app) {
  CLI::App* help = app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("COMMAND", "Print help for the subcommand(s)")->expected(0, 64);
}

void build_tree(HelpTree& tree) {
  TreeBuilder b(tree);
  CLI::App& root = *tree.root;
  root.description("Orvane container orchestration runtime");
  root.set_help_flag("-h", "Print help");
  root.set_help_all_flag("--help", "Print help");
  b.finish_command(&root, {});
  root.require_subcommand(1);

  CLI::Option* runtime = b.option(&root, "--runtime", "RUNTIME", "Container runtime to use", ValueType::Text, "mock");
  runtime->check(CLI::Validator(
      [](std::string& text) -> std::string {
        if (text == "mock" || text == "oci") return {};
        return "invalid value '" + text + "' (possible values: mock, oci)";
      },
      "", ""));
  tree.args[runtime].possible = {{"mock", "Mock runtime for testing and development"},
                                 {"oci", "Production OCI runtime for real container deployments"}};
  b.option(&root, "--state-dir", "STATE_DIR", "State directory for runtime data", ValueType::Path,
           "/var/lib/orvane/containers");
  b.flag(&root, "-v,--verbose", "Enable verbose logging");

  CLI::App* deploy = b.command(&root, "deploy", "Deploy services from a spec file");
  b.positional(deploy, "SPEC_PATH", "Path to the deployment spec YAML file", ValueType::Path, true);
  b.flag(deploy, "--dry-run", "Dry run - parse and validate but don't actually deploy");

  CLI::App* join = b.command(&root, "join", "Join an existing deployment");
  b.positional(join, "TOKEN", "Join token (contains deployment key and service info)", ValueType::Text, true);
  b.option(join, "--spec-dir", "SPEC_DIR", "Override the spec directory", ValueType::Text);
  b.option(join, "-s,--service", "SERVICE", "Service to run (if token doesn't specify)", ValueType::Text);
  b.option(join, "-r,--replicas", "REPLICAS", "Number of replicas to run on this node", ValueType::U32, "1");

  CLI::App* serve = b.command(&root, "serve", "Start the API server");
  b.option(serve, "--bind", "BIND", "Bind address (e.g., 0.0.0.0:8080)", ValueType::Text, "0.0.0.0:8080");
  CLI::Option* secret = b.option(serve, "--jwt-secret", "JWT_SECRET",
                                 "JWT secret for authentication (can also be set via ORVANE_JWT_SECRET env var)",
                                 ValueType::Text);
  tree.args[secret].env = "ORVANE_JWT_SECRET";
  b.flag(serve, "--no-swagger", "Disable Swagger UI");

  b.command(&root, "status", "Show runtime status");

  CLI::App* validate = b.command(&root, "validate", "Validate a spec file without deploying");
  b.positional(validate, "SPEC_PATH", "Path to the deployment spec YAML file", ValueType::Path, true);

  CLI::App* logs = b.command(&root, "logs", "Stream logs from a service");
  b.option(logs, "-d,--deployment", "DEPLOYMENT", "Deployment name", ValueType::Text, std::nullopt, true);
  b.positional(logs, "SERVICE", "Service name", ValueType::Text, true);
  b.option(logs, "-n,--lines", "LINES", "Number of lines to show", ValueType::U32, "100");
  b.flag(logs, "-f,--follow", "Follow log output");
  b.option(logs, "-i,--instance", "INSTANCE", "Filter by instance ID", ValueType::Text);

  CLI::App* stop = b.command(&root, "stop", "Stop a deployment or service");
  b.positional(stop, "DEPLOYMENT", "Deployment name", ValueType::Text, true);
  b.option(stop, "-s,--service", "SERVICE", "Service name (optional, stops all if not specified)", ValueType::Text);
  b.flag(stop, "-f,--force", "Force immediate shutdown (no graceful period)");
  b.option(stop, "-t,--timeout", "TIMEOUT", "Timeout for graceful shutdown in seconds", ValueType::U64, "30");

  CLI::App* build = b.command(&root, "build", "Build a container image from a Dockerfile",
                              "Build a container image from a Dockerfile\n\nExamples:\n"
                              "  orvane build .\n"
                              "  orvane build -t myapp:latest .\n"
                              "  orvane build --runtime node20 -t myapp:v1 ./my-node-app\n"
                              "  orvane build --runtime-auto -t myapp:latest .\n"
                              "  orvane build -f Dockerfile.prod --target production -t myapp:prod .");
  b.positional(build, "CONTEXT", "Build context directory", ValueType::Path, false, ".");
  b.option(build, "-f,--file", "FILE", "Dockerfile path (default: Dockerfile in context)", ValueType::Path);
  b.list(build, "-t,--tag", "TAGS", "Image tag (can be specified multiple times)");
  b.option(build, "--runtime", "RUNTIME", "Use runtime template instead of Dockerfile", ValueType::Text);
  b.flag(build, "--runtime-auto", "Auto-detect runtime from project files");
  b.list(build, "--build-arg", "BUILD_ARGS", "Build argument (KEY=VALUE, can be specified multiple times)");
  b.option(build, "--target", "TARGET", "Target stage for multi-stage builds", ValueType::Text);
  b.flag(build, "--no-cache", "Disable layer caching");
  b.flag(build, "--push", "Push to registry after build");
  b.flag(build, "--no-tui", "Disable TUI (plain output for CI)");
  b.flag(build, "--verbose-build", "Verbose output (show all build output)");

  b.command(&root, "runtimes", "List available runtime templates",
            "List available runtime templates\n\nShows all pre-built Dockerfile templates for common development "
            "environments. These can be used with `orvane build --runtime <name>`.");

  CLI::App* token = b.command(&root, "token", "Token management commands",
                              "Token management commands\n\nCreate, decode, and inspect JWT tokens for API "
                              "authentication.");
  token->require_subcommand(1);
  CLI::App* create = b.command(token, "create", "Create a new JWT token");
  b.option(create, "-s,--subject", "SUBJECT", "Subject (user ID or API key name)", ValueType::Text, "dev");
  b.option(create, "--secret", "SECRET", "JWT secret (or use ORVANE_JWT_SECRET env var)", ValueType::Text);
  b.option(create, "-H,--hours", "HOURS", "Token validity in hours", ValueType::U64, "24");
  b.option(create, "-r,--roles", "ROLES", "Roles to grant (comma-separated)", ValueType::Text, "admin");
  b.flag(create, "--quiet", "Output only the token (for scripting)");
  CLI::App* decode = b.command(token, "decode", "Decode and display a JWT token");
  b.positional(decode, "TOKEN", "The JWT token to decode", ValueType::Text, true);
  b.flag(decode, "--json", "Output as JSON");
  b.command(token, "info", "List token capabilities and available roles");
  add_help_command(token);

  CLI::App* spec = b.command(&root, "spec", "Specification inspection commands",
                             "Specification inspection commands\n\nValidate, dump, and inspect deployment "
                             "specifications.");
  spec->require_subcommand(1);
  CLI::App* dump = b.command(spec, "dump", "Dump the parsed specification");
  b.positional(dump, "SPEC", "Path to spec file", ValueType::Path, true);
  b.option(dump, "-f,--format", "FORMAT", "Output format (json, yaml)", ValueType::Text, "yaml");
  add_help_command(spec);

  CLI::App* node = b.command(&root, "node", "Manage cluster nodes");
  node->require_subcommand(1);
  CLI::App* init = b.command(node, "init", "Initialize this node as cluster leader",
                             "Initialize this node as cluster leader\n\n"
                             "This starts the control plane, overlay network, and API server.\n"
                             "Other nodes can join using the token printed on success.\n\n"
                             "Examples:\n"
                             "  orvane node init --advertise-addr 10.0.0.1\n"
                             "  orvane node init --advertise-addr $(curl -s https://ifconfig.me) --api-port 9090");
  b.option(init, "--advertise-addr", "ADVERTISE_ADDR", "Public IP address for other nodes to connect to",
           ValueType::Text, std::nullopt, true);
  b.option(init, "--api-port", "API_PORT", "API server port", ValueType::U16, "8080");
  b.option(init, "--raft-port", "RAFT_PORT", "Raft consensus port", ValueType::U16, "9000");
  b.option(init, "--overlay-port", "OVERLAY_PORT", "WireGuard overlay port", ValueType::U16, "51820");
  b.option(init, "--data-dir", "DATA_DIR", "Data directory", ValueType::Path, "/var/lib/orvane");
  b.option(init, "--overlay-cidr", "OVERLAY_CIDR", "Overlay network CIDR", ValueType::Text, "10.200.0.0/16");
  CLI::App* node_join = b.command(node, "join", "Join an existing cluster as a worker node",
                                  "Join an existing cluster as a worker node\n\nExamples:\n"
                                  "  orvane node join 10.0.0.1:8080 --token <TOKEN> --advertise-addr 10.0.0.2");
  b.positional(node_join, "LEADER_ADDR", "Leader address (host:port)", ValueType::Text, true);
  b.option(node_join, "--token", "TOKEN", "Join token from leader", ValueType::Text, std::nullopt, true);
  b.option(node_join, "--advertise-addr", "ADVERTISE_ADDR", "This node's public IP address", ValueType::Text,
           std::nullopt, true);
  b.option(node_join, "--mode", "MODE", "Node mode: full (all resources) or replicate (specific services)",
           ValueType::Text, "full");
  b.list(node_join, "--services", "SERVICES", "Services to replicate (only with --mode replicate)");
  CLI::App* list = b.command(node, "list", "List all nodes in the cluster");
  b.option(list, "--output", "OUTPUT", "Output format (table or json)", ValueType::Text, "table");
  CLI::App* node_status = b.command(node, "status", "Show detailed status of a node");
  b.positional(node_status, "NODE_ID", "Node ID (default: this node)", ValueType::Text, false);
  CLI::App* remove = b.command(node, "remove", "Remove a node from the cluster");
  b.positional(remove, "NODE_ID", "Node ID to remove", ValueType::Text, true);
  b.flag(remove, "--force", "Force removal without migrating services");
  CLI::App* set_mode = b.command(node, "set-mode", "Set node resource mode");
  b.positional(set_mode, "NODE_ID", "Node ID", ValueType::Text, true);
  b.option(set_mode, "--mode", "MODE", "Mode: full, dedicated, or replicate", ValueType::Text, std::nullopt, true);
  b.list(set_mode, "--services", "SERVICES", "Services for dedicated/replicate mode");
  CLI::App* label = b.command(node, "label", "Add label to a node");
  b.positional(label, "NODE_ID", "Node ID", ValueType::Text, true);
  b.positional(label, "LABEL", "Label in key=value format", ValueType::Text, true);
  CLI::App* gen = b.command(node, "generate-join-token", "Generate a join token for worker nodes",
                            "Generate a join token for worker nodes\n\n"
                            "Creates a base64-encoded token that workers can use to join this cluster.\n\n"
                            "Examples:\n"
                            "  orvane node generate-join-token -d my-deploy -a http://10.0.0.1:8080");
  b.option(gen, "-d,--deployment", "DEPLOYMENT", "Deployment name/key", ValueType::Text, std::nullopt, true);
  b.option(gen, "-a,--api", "API", "API endpoint URL", ValueType::Text, std::nullopt, true);
  b.option(gen, "-s,--service", "SERVICE", "Service name (optional)", ValueType::Text);
  add_help_command(node);

  add_help_command(&root);
}

// Reads parsed values by argument name; defaults come from the description.
class Values {
 public:
  Values(const HelpTree& tree, const CLI::App* app) : tree_(tree), app_(app) {}

  std::optional<std::string> optional(const std::string& name) const {
    const CLI::Option* opt = app_->get_option(name);
    if (opt->count() > 0) return opt->as<std::string>();
    return tree_.args.at(opt).default_text;
  }
  std::string text(const std::string& name) const { return optional(name).value(); }
  std::filesystem::path path(const std::string& name) const { return text(name); }
  bool on(const std::string& name) const { return app_->get_option(name)->count() > 0; }
  std::vector<std::string> list(const std::string& name) const {
    const CLI::Option* opt = app_->get_option(name);
    return opt->count() > 0 ? opt->as<std::vector<std::string>>() : std::vector<std::string>{};
  }
  template <class T>
  T number(const std::string& name) const {
    return parse_decimal<T>(text(name)).value();  // the validator has already checked it
  }

 private:
  const HelpTree& tree_;
  const CLI::App* app_;
};

const CLI::App* only_subcommand(const CLI::App* app) { return app->get_subcommands().at(0); }

TokenCommands token_command(const HelpTree& tree, const CLI::App* app) {
  const Values v(tree, app);
  const std::string& word = app->get_name();
  if (word == "create") {
    return TokenCreate{v.text("--subject"), v.optional("--secret"), v.number<std::uint64_t>("--hours"),
                       v.text("--roles"), v.on("--quiet")};
  }
  if (word == "decode") return TokenDecode{v.text("TOKEN"), v.on("--json")};
  return TokenInfo{};
}

NodeCommands node_command(const HelpTree& tree, const CLI::App* app) {
  const Values v(tree, app);
  const std::string& word = app->get_name();
  if (word == "init") {
    return NodeInit{v.text("--advertise-addr"), v.number<std::uint16_t>("--api-port"),
                    v.number<std::uint16_t>("--raft-port"), v.number<std::uint16_t>("--overlay-port"),
                    v.path("--data-dir"), v.text("--overlay-cidr")};
  }
  if (word == "join") {
    return NodeJoin{v.text("LEADER_ADDR"), v.text("--token"), v.text("--advertise-addr"), v.text("--mode"),
                    v.list("--services")};
  }
  if (word == "list") return NodeList{v.text("--output")};
  if (word == "status") return NodeStatus{v.optional("NODE_ID")};
  if (word == "remove") return NodeRemove{v.text("NODE_ID"), v.on("--force")};
  if (word == "set-mode") return NodeSetMode{v.text("NODE_ID"), v.text("--mode"), v.list("--services")};
  if (word == "label") return NodeLabel{v.text("NODE_ID"), v.text("LABEL")};
  return NodeGenerateJoinToken{v.text("--deployment"), v.text("--api"), v.optional("--service")};
}

Commands command(const HelpTree& tree, const CLI::App* app) {
  const Values v(tree, app);
  const std::string& word = app->get_name();
  if (word == "deploy") return Deploy{v.path("SPEC_PATH"), v.on("--dry-run")};
  if (word == "join") {
    return Join{v.text("TOKEN"), v.optional("--spec-dir"), v.optional("--service"),
                v.number<std::uint32_t>("--replicas")};
  }
  if (word == "serve") {
    std::optional<std::string> secret = v.optional("--jwt-secret");
    if (!secret) {
      // Set counts as given, even when empty.
      if (const char* env = std::getenv("ORVANE_JWT_SECRET")) secret = std::string(env);
    }
    return Serve{v.text("--bind"), std::move(secret), v.on("--no-swagger")};
  }
  if (word == "status") return Status{};
  if (word == "validate") return Validate{v.path("SPEC_PATH")};
  if (word == "logs") {
    return Logs{v.text("--deployment"), v.text("SERVICE"), v.number<std::uint32_t>("--lines"), v.on("--follow"),
                v.optional("--instance")};
  }
  if (word == "stop") {
    return Stop{v.text("DEPLOYMENT"), v.optional("--service"), v.on("--force"), v.number<std::uint64_t>("--timeout")};
  }
  if (word == "build") {
    const std::optional<std::string> file = v.optional("--file");
    return Build{v.path("CONTEXT"),
                 file ? std::optional<std::filesystem::path>(*file) : std::nullopt,
                 v.list("--tag"),
                 v.optional("--runtime"),
                 v.on("--runtime-auto"),
                 v.list("--build-arg"),
                 v.optional("--target"),
                 v.on("--no-cache"),
                 v.on("--push"),
                 v.on("--no-tui"),
                 v.on("--verbose-build")};
  }
  if (word == "runtimes") return Runtimes{};
  if (word == "token") return Token{token_command(tree, only_subcommand(app))};
  if (word == "spec") {
    const Values dump(tree, only_subcommand(app));
    return Spec{SpecDump{dump.path("SPEC"), dump.text("--format")}};
  }
  return Node{node_command(tree, only_subcommand(app))};
}

// The innermost command word the parser entered.
const CLI::App* deepest(const CLI::App* app) {
  while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
  return app;
}

// CLI11 keeps the last of repeated single options; a second occurrence is a mistake here.
void refuse_repeats(const HelpTree& tree, const CLI::App* app) {
  for (const CLI::Option* opt : app->get_options()) {
    const auto info = tree.args.find(opt);
    const bool is_list = info != tree.args.end() && info->second.list;
    const bool counted = opt == app->get_option_no_throw("-v");
    if (!is_list && !counted && opt->count() > 1) {
      throw CLI::ArgumentMismatch("the argument '" + opt->get_name(false, true) + "' cannot be used multiple times");
    }
  }
  for (const CLI::App* sub : app->get_subcommands()) refuse_repeats(tree, sub);
}

int usage_error(const HelpTree& tree, const CLI::App* app, const std::string& message, std::ostream& err) {
  err << "error: " << message << "\n\nUsage: " << usage_line(tree, app) << "\n\nFor more information, try '--help'.\n";
  return 2;
}

const CLI::App* find_subcommand(const CLI::App* app, std::string_view name) {
  for (const CLI::App* sub : const_cast<CLI::App*>(app)->get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// `help [COMMAND...]` at the root or under a command group prints the long help of the named
// command. It is found before CLI11 parses: CLI11 would take the words for sibling commands.
std::optional<int> help_command(const HelpTree& tree, std::span<const char* const> args, std::ostream& out,
                                std::ostream& err) {
  std::size_t i = 1;
  while (i < args.size() && args[i][0] == '-') {
    const std::string_view word = args[i];
    i += (word == "--runtime" || word == "--state-dir") ? 2 : 1;
  }
  const CLI::App* target = tree.root.get();
  if (i + 1 < args.size() && std::string_view(args[i + 1]) == "help") {
    const CLI::App* group = find_subcommand(tree.root.get(), args[i]);
    if (group == nullptr || group->get_require_subcommand_min() == 0) return std::nullopt;
    target = group;
    ++i;
  } else if (i >= args.size() || std::string_view(args[i]) != "help") {
    return std::nullopt;
  }
  for (++i; i < args.size(); ++i) {
    const std::string word = args[i];
    const CLI::App* next = word == "help" ? nullptr : find_subcommand(target, word);
    if (next == nullptr) return usage_error(tree, target, "unrecognized subcommand '" + word + "'", err);
    target = next;
  }
  out << render_help(tree, target, true);
  return 0;
}

}  // namespace

ParseResult parse_command_line(std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  HelpTree tree;
  tree.program = args.empty() ? "orvane" : std::filesystem::path(args[0]).filename().string();
  tree.root = std::make_unique<CLI::App>("", tree.program);
  build_tree(tree);
  CLI::App& root = *tree.root;

  if (args.size() <= 1) {
    err << render_help(tree, &root, false);
    return 2;
  }
  if (const std::optional<int> status = help_command(tree, args, out, err)) return *status;
  try {
    root.parse(static_cast<int>(args.size()), args.data());
    refuse_repeats(tree, &root);
  } catch (const CLI::CallForHelp&) {
    out << render_help(tree, deepest(&root), false);
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << render_help(tree, deepest(&root), true);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    const CLI::App* at = deepest(&root);
    const bool bare_group = at != &root && at->get_require_subcommand_min() > 0 && at->get_subcommands().empty() &&
                            at->remaining_size() == 0;
    if (bare_group && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
      err << render_help(tree, at, false);
      return 2;
    }
    if (at->get_require_subcommand_min() > 0 && at->get_subcommands().empty() && at->remaining_size() > 0) {
      return usage_error(tree, at, "unrecognized subcommand '" + at->remaining().front() + "'", err);
    }
    if (at->get_require_subcommand_min() > 0 && at->get_subcommands().empty()) {
      return usage_error(tree, at, "a subcommand is required but one was not provided", err);
    }
    return usage_error(tree, at, e.what(), err);
  }

  const Values v(tree, &root);
  Cli cli;
  cli.runtime = v.text("--runtime") == "oci" ? RuntimeKind::Oci : RuntimeKind::Mock;
  cli.state_dir = v.path("--state-dir");
  cli.verbose = static_cast<std::uint8_t>(std::min<std::size_t>(root.get_option("-v")->count(), 255));
  cli.command = command(tree, only_subcommand(&root));
  return cli;
}

}  // namespace orvane::cli
