/*
 * Builds the CLI11 command tree in which every command word is a subcommand whose arguments write
 * straight into fields of a record shared through a shared_ptr. Arguments declares each option
 * once: it records the help data in the HelpTree, installs a validator that throws UsageError,
 * registers a per-occurrence callback that writes the text into the record, and stores any default
 * at once. TreeBuilder creates the subcommands and gives each one a version flag, and for each
 * command it adds a Selection entry keyed by the subcommand's app that copies the filled record
 * into Commands. build_tree must run before parsing, and the records outlive the builder because
 * the callbacks hold them.
 */
#include "command_tree.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <concepts>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>

#include "environment.h"
#include "help_text.h"
#include "orvane/core/utf8.h"
#include "orvane/core/version.h"

namespace orvane::cli {

// The word passes through lossy_utf8 before it is quoted, so a message can show a value that
// failed the UTF-8 check, e.g. deploy → 'deploy'.
std::string quoted_word(std::string_view word) { return "'" + orvane::core::lossy_utf8(word) + "'"; }

namespace {

// Strict decimal: digits only, no sign, no blanks, no leading zero, no radix prefix.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  // "0" is accepted because its size is 1, while "007" and "" are refused. from_chars takes no '+'
  // sign and skips no blanks, so "+5" and " 5" also fail.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  T value{};
  // Base 10 by default; a value past T's range gives result_out_of_range, e.g. "300" for uint8_t,
  // and trailing text like "12ab" leaves end short of the text's end.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Compile-time traits that bind uses to decide whether an argument is required and whether help
// shows it as repeatable.
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<std::vector<T>> = true;
// A list that keeps whether the option was given at all.
template <class T>
inline constexpr bool kIsList<std::optional<std::vector<T>>> = true;
// Path fields skip the UTF-8 check in refusal, so any bytes are accepted as a path.
template <class T>
inline constexpr bool kIsPath = std::is_same_v<T, std::filesystem::path> ||
                                std::is_same_v<T, std::optional<std::filesystem::path>>;

// One assign overload per field type; each is called once per occurrence, and also once for a
// default or environment value.
void assign(std::string& field, const std::string& text) { field = text; }
void assign(std::filesystem::path& field, const std::string& text) { field = text; }
template <class T>
void assign(std::optional<T>& field, const std::string& text) {
  field.emplace(text);
}
// Lists append, so `-t a -t b` gives tags {"a", "b"}.
void assign(std::vector<std::string>& field, const std::string& text) { field.push_back(text); }
void assign(std::optional<std::vector<std::string>>& field, const std::string& text) {
  // The optional is engaged on the first occurrence only, so "never given" (nullopt) stays
  // distinct from any given list.
  if (!field) field.emplace();
  field->push_back(text);
}
template <std::unsigned_integral T>
void assign(T& field, const std::string& text) {
  // .value() relies on the validator from bind having refused any text that parse_decimal rejects;
  // the defaults passed in build_tree are in-range decimals.
  field = parse_decimal<T>(text).value();  // checked before it is assigned
}

// Why `text` cannot be the value of the argument `label` whose field is a Field; nothing when it can.
template <class Field>
std::optional<std::string> refusal(const std::string& text, const std::string& label) {
  // E.g. `--api-port 70000` on a uint16_t field is refused with "... from 0 to 65535".
  if constexpr (std::is_unsigned_v<Field>) {
    if (parse_decimal<Field>(text)) return std::nullopt;
    return "invalid value " + quoted_word(text) + " for '" + label + "': expected a decimal whole number from 0 to " +
           std::to_string(std::numeric_limits<Field>::max());
  } else if constexpr (kIsPath<Field>) {
    return std::nullopt;
  } else {
    // Text fields other than paths must be valid UTF-8; the message leaves the bad bytes out.
    if (orvane::core::is_utf8(text)) return std::nullopt;
    return "invalid value for '" + label + "': it is not valid UTF-8";
  }
}

// CLI11 treats an empty returned string as acceptance. A refusal is thrown as UsageError together
// with the command's app, instead of being returned for CLI11 to report.
CLI::Validator refusing(std::function<std::optional<std::string>(const std::string&)> refuse, const CLI::App* app) {
  return CLI::Validator(
      [refuse = std::move(refuse), app](std::string& text) -> std::string {
        if (std::optional<std::string> message = refuse(text)) throw UsageError{app, std::move(*message)};
        return {};
      },
      "", "");
}

// One allowed word of a choice option: the exact text matched, the value stored in the field and
// the help line listed among the possible values.
template <class Enum>
struct Choice {
  std::string word;
  Enum value;
  std::string help;
};

// The arguments of one command, each declared once: its names, value name, help text and
// default serve the parser, the help and the usage errors alike, and it is bound to the field
// of the command's record that it sets. A default is stored in the field when it is declared.
template <class Record>
class Arguments {
 public:
  // The record is the same object that the Selection closure made by TreeBuilder::command copies
  // after parsing.
  Arguments(HelpTree& tree, CLI::App* app, std::shared_ptr<Record> record)
      : tree_(tree), app_(app), record_(std::move(record)) {}

  // Required unless the field is optional or a default is given.
  template <class Field>
  Arguments& positional(const std::string& value_name, const std::string& help, Field Record::*field,
                        std::optional<std::string> default_text = std::nullopt) {
    // The value name is also the name given to add_option; a name without dashes makes the
    // argument positional in CLI11.
    bind(app_->add_option(value_name, help), value_name, field, std::move(default_text));
    return *this;
  }

  // Required unless the field is optional or a list, or a default is given.
  template <class Field>
  Arguments& option(const std::string& names, const std::string& value_name, const std::string& help,
                    Field Record::*field, std::optional<std::string> default_text = std::nullopt) {
    // allow_extra_args(false) makes each occurrence take exactly one token, so in `-t a b` the b
    // is left for a positional.
    bind(app_->add_option(names, help)->allow_extra_args(false), value_name, field, std::move(default_text));
    return *this;
  }

  // The option declared last takes the variable's value when the command line gives none; the
  // variable is read now, while the tree is built.
  Arguments& or_environment(const char* variable) {
    // The variable's name is only recorded for the help. The value read now goes through the last
    // bound writer, so a value on the command line later overwrites it through the option's
    // callback. This must follow option, positional or choice, because flag and counted leave
    // last_ and set_last_ unchanged.
    tree_.args[last_].env = variable;
    if (std::optional<std::string> value = utf8_environment(variable)) set_last_(*value);
    return *this;
  }

  Arguments& flag(const std::string& names, const std::string& help, bool Record::*field) {
    CLI::Option* opt = app_->add_flag(names, help);
    // A flag takes no value, so its help entry has no value name and no default.
    tree_.args[opt] = ArgHelp{};
    // Each occurrence sets true; record bools start false, so absence leaves false.
    opt->each([record = record_, field](const std::string&) { (*record).*field = true; });
    return *this;
  }

  // Each occurrence adds one, up to the largest count the field holds.
  Arguments& counted(const std::string& names, const std::string& help, std::uint8_t Record::*field) {
    CLI::Option* opt = app_->add_flag(names, help);
    ArgHelp info;
    info.repeatable = true;
    tree_.args[opt] = std::move(info);
    opt->each([record = record_, field](const std::string&) {
      std::uint8_t& count = (*record).*field;
      // Saturates at 255 instead of wrapping to 0; `-vvv` gives 3.
      if (count < std::numeric_limits<std::uint8_t>::max()) ++count;
    });
    return *this;
  }

  // An option whose value is one of the choices' words, matched exactly.
  template <class Enum>
  Arguments& choice(const std::string& names, const std::string& value_name, const std::string& help,
                    Enum Record::*field, const std::string& default_word, std::vector<Choice<Enum>> choices) {
    CLI::Option* opt = app_->add_option(names, help)->expected(1)->allow_extra_args(false);
    // TakeAll keeps every occurrence visible, so repeats can be refused after parsing as with
    // bind.
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The default word is shown as the help default, and each choice is appended to possible
    // below.
    ArgHelp& info = tree_.args[opt] = ArgHelp{value_name, default_word, {}, {}, false};
    std::string words;
    for (const Choice<Enum>& c : choices) {
      info.possible.emplace_back(c.word, c.help);
      // Builds the list for the error text, e.g. "mock, oci" for --runtime.
      words += (words.empty() ? "" : ", ") + c.word;
    }
    // The label is computed from the tree when validation runs, not when the tree is built.
    const HelpTree* tree = &tree_;
    opt->check(refusing(
        [tree, opt, choices, words](const std::string& text) -> std::optional<std::string> {
          for (const Choice<Enum>& c : choices) {
            if (c.word == text) return std::nullopt;
          }
          // E.g. `--runtime docker` is refused with "invalid value 'docker' for '<label>'
          // (possible values: mock, oci)".
          return "invalid value " + quoted_word(text) + " for '" + argument_label(*tree, opt) + "' (possible values: " +
                 words + ")";
        },
        app_));
    // Maps a word to its enum value; a word matching no choice leaves the field unchanged, and the
    // validator only lets matching words through.
    set_last_ = [record = record_, field, choices](const std::string& word) {
      for (const Choice<Enum>& c : choices) {
        if (c.word == word) (*record).*field = c.value;
      }
    };
    opt->each(set_last_);
    last_ = opt;
    // The default is applied now, so Cli::runtime is Mock when --runtime is absent.
    set_last_(default_word);
    return *this;
  }

 private:
  template <class Field>
  void bind(CLI::Option* opt, const std::string& value_name, Field Record::*field,
            std::optional<std::string> default_text) {
    // E.g. Logs::deployment (string, no default) is required, Logs::lines (default "100") is not,
    // and Build::tags (a list) and Join::spec_dir (optional) are not.
    opt->expected(1)->required(!kIsList<Field> && !kIsOptional<Field> && !default_text);
    // Repeats are refused after parsing, by one rule for options and switches alike.
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The help shows the default text and marks list fields as repeatable.
    tree_.args[opt] = ArgHelp{value_name, default_text, {}, {}, kIsList<Field>};
    const HelpTree* tree = &tree_;
    opt->check(refusing(
        [tree, opt](const std::string& text) { return refusal<Field>(text, argument_label(*tree, opt)); }, app_));
    // Kept in set_last_ so that or_environment can write through the same assign.
    set_last_ = [record = record_, field](const std::string& text) { assign((*record).*field, text); };
    opt->each(set_last_);
    last_ = opt;
    // The default goes through the same assign as parsed text, e.g. Stop::timeout is 30 before
    // parsing and a given -t replaces it.
    if (default_text) set_last_(*default_text);
  }

  HelpTree& tree_;
  CLI::App* app_;
  std::shared_ptr<Record> record_;
  // The argument bound most recently by bind or choice, and the writer for its field;
  // or_environment reads both.
  CLI::Option* last_ = nullptr;
  std::function<void(const std::string&)> set_last_;
};

class TreeBuilder {
 public:
  TreeBuilder(HelpTree& tree, Selection& selection) : tree_(tree), selection_(selection) {}

  // The command word of Record, inside the Group (Token, Spec, Node) when one is given.
  template <class Record, class Group = void>
  Arguments<Record> command(CLI::App* parent, const std::string& about, const std::string& long_about = {}) {
    // The name comes from Record::kWord. Join and NodeJoin share "join", and Status and NodeStatus
    // share "status", but each pair sits under different parents.
    CLI::App* app = parent->add_subcommand(std::string(Record::kWord), about);
    finish_command(app, long_about);
    // The closure runs after parsing, so the copy it makes holds the values the callbacks wrote.
    // With a Group it wraps the copy, e.g. Token{TokenCreate{...}}.
    auto record = std::make_shared<Record>();
    selection_[app] = [record]() -> Commands {
      if constexpr (std::is_void_v<Group>) {
        return *record;
      } else {
        return Group{*record};
      }
    };
    return Arguments<Record>(tree_, app, record);
  }

  // A command word that only holds subcommands, one of which is required.
  template <class Group>
  CLI::App* group(CLI::App* parent, const std::string& about, const std::string& long_about) {
    CLI::App* app = parent->add_subcommand(std::string(Group::kWord), about);
    finish_command(app, long_about);
    // require_subcommand(1) sets both the minimum and the maximum to one, so a bare `orvane token`
    // is a usage error.
    app->require_subcommand(1);
    return app;
  }

  void finish_command(CLI::App* app, const std::string& long_about) {
    // Every command, the root included, gets -V/--version with text that names its own path.
    app->set_version_flag("-V,--version", version_text(app), "Print version");
    tree_.long_about[app] = long_about;
  }

 private:
  static std::string version_text(const CLI::App* app) {
    std::string path;
    // The loop stops at the root, whose own name is left out: `node join` gives "orvane node join
    // <version>" and the root gives "orvane <version>".
    for (const CLI::App* a = app; a->get_parent() != nullptr; a = a->get_parent()) path = " " + a->get_name() + path;
    return "orvane" + path + " " + std::string(orvane::core::kVersion);
  }

  HelpTree& tree_;
  Selection& selection_;
};

// Only declares a "help" subcommand that accepts zero to 64 COMMAND words.
void add_help_command(CLI::App* app) {
  CLI::App* help = app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("COMMAND", "Print help for the subcommand(s)")->expected(0, 64);
}

}  // namespace

void build_tree(HelpTree& tree, const std::shared_ptr<Cli>& cli, Selection& selection) {
  TreeBuilder b(tree, selection);
  CLI::App& root = *tree.root;
  root.description("Orvane container orchestration runtime");
  // -h and --help are registered as CLI11's help flag and help-all flag respectively, so the two
  // can be told apart.
  root.set_help_flag("-h", "Print help");
  root.set_help_all_flag("--help", "Print help");
  // The root gets the same version flag and an empty long description.
  b.finish_command(&root, {});
  root.require_subcommand(1);
  // Global options are written into the Cli record itself rather than through Selection; their
  // defaults (Mock, the state directory, verbose 0) are stored here.
  Arguments<Cli>(tree, &root, cli)
      .choice("--runtime", "RUNTIME", "Container runtime to use", &Cli::runtime, "mock",
              {{"mock", RuntimeKind::Mock, "Mock runtime for testing and development"},
               {"oci", RuntimeKind::Oci, "Production OCI runtime for real container deployments"}})
      .option("--state-dir", "STATE_DIR", "State directory for runtime data", &Cli::state_dir,
              "/var/lib/orvane/containers")
      .counted("-v,--verbose", "Enable verbose logging", &Cli::verbose);

  b.command<Deploy>(&root, "Deploy services from a spec file")
      .positional("SPEC_PATH", "Path to the deployment spec YAML file", &Deploy::spec_path)
      .flag("--dry-run", "Dry run - parse and validate but don't actually deploy", &Deploy::dry_run);

  b.command<Join>(&root, "Join an existing deployment")
      .positional("TOKEN", "Join token (contains deployment key and service info)", &Join::token)
      .option("--spec-dir", "SPEC_DIR", "Override the spec directory", &Join::spec_dir)
      .option("-s,--service", "SERVICE", "Service to run (if token doesn't specify)", &Join::service)
      .option("-r,--replicas", "REPLICAS", "Number of replicas to run on this node", &Join::replicas, "1");

  b.command<Serve>(&root, "Start the API server")
      .option("--bind", "BIND", "Bind address (e.g., 0.0.0.0:8080)", &Serve::bind, "0.0.0.0:8080")
      .option("--jwt-secret", "JWT_SECRET",
              "JWT secret for authentication (can also be set via ORVANE_JWT_SECRET env var)", &Serve::jwt_secret)
      .or_environment(kJwtSecretVariable)
      .flag("--no-swagger", "Disable Swagger UI", &Serve::no_swagger);

  // Takes no arguments; the Arguments object returned is discarded.
  b.command<Status>(&root, "Show runtime status");

  b.command<Validate>(&root, "Validate a spec file without deploying")
      .positional("SPEC_PATH", "Path to the deployment spec YAML file", &Validate::spec_path);

  b.command<Logs>(&root, "Stream logs from a service")
      .option("-d,--deployment", "DEPLOYMENT", "Deployment name", &Logs::deployment)
      .positional("SERVICE", "Service name", &Logs::service)
      .option("-n,--lines", "LINES", "Number of lines to show", &Logs::lines, "100")
      .flag("-f,--follow", "Follow log output", &Logs::follow)
      .option("-i,--instance", "INSTANCE", "Filter by instance ID", &Logs::instance);

  b.command<Stop>(&root, "Stop a deployment or service")
      .positional("DEPLOYMENT", "Deployment name", &Stop::deployment)
      .option("-s,--service", "SERVICE", "Service name (optional, stops all if not specified)", &Stop::service)
      .flag("-f,--force", "Force immediate shutdown (no graceful period)", &Stop::force)
      .option("-t,--timeout", "TIMEOUT", "Timeout for graceful shutdown in seconds", &Stop::timeout, "30");

  b.command<Build>(&root, "Build a container image from a Dockerfile",
                   "Build a container image from a Dockerfile\n\nExamples:\n"
                   "  orvane build .\n"
                   "  orvane build -t myapp:latest .\n"
                   "  orvane build --runtime node20 -t myapp:v1 ./my-node-app\n"
                   "  orvane build --runtime-auto -t myapp:latest .\n"
                   "  orvane build -f Dockerfile.prod --target production -t myapp:prod .")
      .positional("CONTEXT", "Build context directory", &Build::context, ".")
      .option("-f,--file", "FILE", "Dockerfile path (default: Dockerfile in context)", &Build::file)
      .option("-t,--tag", "TAGS", "Image tag (can be specified multiple times)", &Build::tags)
      .option("--runtime", "RUNTIME", "Use runtime template instead of Dockerfile", &Build::runtime)
      .flag("--runtime-auto", "Auto-detect runtime from project files", &Build::runtime_auto)
      .option("--build-arg", "BUILD_ARGS", "Build argument (KEY=VALUE, can be specified multiple times)",
              &Build::build_args)
      .option("--target", "TARGET", "Target stage for multi-stage builds", &Build::target)
      .flag("--no-cache", "Disable layer caching", &Build::no_cache)
      .flag("--push", "Push to registry after build", &Build::push)
      .flag("--no-tui", "Disable TUI (plain output for CI)", &Build::no_tui)
      .flag("--verbose-build", "Verbose output (show all build output)", &Build::verbose_build);

  b.command<Runtimes>(&root, "List available runtime templates",
                      "List available runtime templates\n\nShows all pre-built Dockerfile templates for common "
                      "development environments. These can be used with `orvane build --runtime <name>`.");

  CLI::App* token = b.group<Token>(&root, "Token management commands",
                                   "Token management commands\n\nCreate, decode, and inspect JWT tokens for API "
                                   "authentication.");
  // Group = Token, so this selection yields Token{TokenCreate}, and likewise for the other token
  // subcommands.
  b.command<TokenCreate, Token>(token, "Create a new JWT token")
      .option("-s,--subject", "SUBJECT", "Subject (user ID or API key name)", &TokenCreate::subject, "dev")
      .option("--secret", "SECRET", "JWT secret (or use ORVANE_JWT_SECRET env var)", &TokenCreate::secret)
      .option("-H,--hours", "HOURS", "Token validity in hours", &TokenCreate::hours, "24")
      .option("-r,--roles", "ROLES", "Roles to grant (comma-separated)", &TokenCreate::roles, "admin")
      .flag("--quiet", "Output only the token (for scripting)", &TokenCreate::quiet);
  b.command<TokenDecode, Token>(token, "Decode and display a JWT token")
      .positional("TOKEN", "The JWT token to decode", &TokenDecode::token)
      .flag("--json", "Output as JSON", &TokenDecode::json);
  b.command<TokenInfo, Token>(token, "List token capabilities and available roles");
  // Each group, and the root, gets its own help subcommand, which satisfies the group's
  // one-subcommand requirement.
  add_help_command(token);

  CLI::App* spec = b.group<Spec>(&root, "Specification inspection commands",
                                 "Specification inspection commands\n\nValidate, dump, and inspect deployment "
                                 "specifications.");
  b.command<SpecDump, Spec>(spec, "Dump the parsed specification")
      .positional("SPEC", "Path to spec file", &SpecDump::spec)
      .option("-f,--format", "FORMAT", "Output format (json, yaml)", &SpecDump::format, "yaml");
  add_help_command(spec);

  // Node has an empty long description, unlike the Token and Spec groups.
  CLI::App* node = b.group<Node>(&root, "Manage cluster nodes", {});
  b.command<NodeInit, Node>(node, "Initialize this node as cluster leader",
                            "Initialize this node as cluster leader\n\n"
                            "This starts the control plane, overlay network, and API server.\n"
                            "Other nodes can join using the token printed on success.\n\n"
                            "Examples:\n"
                            "  orvane node init --advertise-addr 10.0.0.1\n"
                            "  orvane node init --advertise-addr $(curl -s https://ifconfig.me) --api-port 9090")
      .option("--advertise-addr", "ADVERTISE_ADDR", "Public IP address for other nodes to connect to",
              &NodeInit::advertise_addr)
      .option("--api-port", "API_PORT", "API server port", &NodeInit::api_port, "8080")
      .option("--raft-port", "RAFT_PORT", "Raft consensus port", &NodeInit::raft_port, "9000")
      .option("--overlay-port", "OVERLAY_PORT", "WireGuard overlay port", &NodeInit::overlay_port, "51820")
      .option("--data-dir", "DATA_DIR", "Data directory", &NodeInit::data_dir, "/var/lib/orvane")
      .option("--overlay-cidr", "OVERLAY_CIDR", "Overlay network CIDR", &NodeInit::overlay_cidr, "10.200.0.0/16");
  b.command<NodeJoin, Node>(node, "Join an existing cluster as a worker node",
                            "Join an existing cluster as a worker node\n\nExamples:\n"
                            "  orvane node join 10.0.0.1:8080 --token <TOKEN> --advertise-addr 10.0.0.2")
      .positional("LEADER_ADDR", "Leader address (host:port)", &NodeJoin::leader_addr)
      .option("--token", "TOKEN", "Join token from leader", &NodeJoin::token)
      .option("--advertise-addr", "ADVERTISE_ADDR", "This node's public IP address", &NodeJoin::advertise_addr)
      .option("--mode", "MODE", "Node mode: full (all resources) or replicate (specific services)", &NodeJoin::mode,
              "full")
      .option("--services", "SERVICES", "Services to replicate (only with --mode replicate)", &NodeJoin::services);
  b.command<NodeList, Node>(node, "List all nodes in the cluster")
      .option("--output", "OUTPUT", "Output format (table or json)", &NodeList::output, "table");
  // NodeStatus::node_id is optional, so this positional is not required.
  b.command<NodeStatus, Node>(node, "Show detailed status of a node")
      .positional("NODE_ID", "Node ID (default: this node)", &NodeStatus::node_id);
  b.command<NodeRemove, Node>(node, "Remove a node from the cluster")
      .positional("NODE_ID", "Node ID to remove", &NodeRemove::node_id)
      .flag("--force", "Force removal without migrating services", &NodeRemove::force);
  b.command<NodeSetMode, Node>(node, "Set node resource mode")
      .positional("NODE_ID", "Node ID", &NodeSetMode::node_id)
      .option("--mode", "MODE", "Mode: full, dedicated, or replicate", &NodeSetMode::mode)
      .option("--services", "SERVICES", "Services for dedicated/replicate mode", &NodeSetMode::services);
  b.command<NodeLabel, Node>(node, "Add label to a node")
      .positional("NODE_ID", "Node ID", &NodeLabel::node_id)
      .positional("LABEL", "Label in key=value format", &NodeLabel::label);
  b.command<NodeGenerateJoinToken, Node>(node, "Generate a join token for worker nodes",
                                         "Generate a join token for worker nodes\n\n"
                                         "Creates a base64-encoded token that workers can use to join this cluster.\n\n"
                                         "Examples:\n"
                                         "  orvane node generate-join-token -d my-deploy -a http://10.0.0.1:8080 --key "
                                         "\"$(orvane token create --quiet)\"")
      .option("-d,--deployment", "DEPLOYMENT", "Deployment name/key", &NodeGenerateJoinToken::deployment)
      .option("-a,--api", "API", "API endpoint URL", &NodeGenerateJoinToken::api)
      .option("--key", "KEY", "Key the joining host presents to the API (a token from 'orvane token create')",
              &NodeGenerateJoinToken::key)
      .option("-s,--service", "SERVICE", "Service name (optional)", &NodeGenerateJoinToken::service);
  add_help_command(node);

  // The root's help subcommand is added after every other command word.
  add_help_command(&root);
}

}  // namespace orvane::cli
