/*
 * Tests for parse_command_line, which turns argv into either a Cli (root options plus one command
 * alternative) or an int exit status, writing help to one stream and errors to the other. The
 * helpers build on each other: parse prepends a program path and captures both streams, parse_ok
 * demands a Cli, and command_of demands a given command alternative, each recording a failure and
 * returning a default value instead of aborting. The tests cover defaults, repeated options,
 * nested node subcommands, the environment fallback for the JWT secret, rejected input exiting 2
 * on standard error, and help or version exiting 0 on standard output.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace orvane::cli {
namespace {

// Keeps both streams' text beside the result so a test can check which stream was written and that
// the other stayed empty.
struct Parsed {
  ParseResult result;
  std::string out;
  std::string err;
};

// argv[0] is filled in here so callers list only the words after the program name; the c_str
// pointers stay valid because `words` outlives the parse call.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/orvane");
  std::vector<const char*> args;
  for (const std::string& w : words) args.push_back(w.c_str());
  std::ostringstream out;
  std::ostringstream err;
  ParseResult result = parse_command_line(args, out, err);
  return {std::move(result), out.str(), err.str()};
}

// An int alternative means parsing stopped with an exit status; the failure shows that status and
// standard error, and an empty Cli lets the test go on to report its own expectations.
Cli parse_ok(const std::vector<std::string>& words) {
  Parsed p = parse(words);
  if (const int* status = std::get_if<int>(&p.result)) {
    ADD_FAILURE() << "status " << *status << ": " << p.err;
    return {};
  }
  return std::get<Cli>(p.result);
}

// T must be default-constructible, since a wrong command alternative yields T{} after the failure
// is recorded.
template <class T>
T command_of(const std::vector<std::string>& words) {
  const Cli cli = parse_ok(words);
  const T* command = std::get_if<T>(&cli.command);
  if (command == nullptr) {
    ADD_FAILURE() << "wrong command";
    return {};
  }
  return *command;
}

TEST(CommandLine, RootOptions) {
  Cli cli = parse_ok({"status"});
  EXPECT_EQ(cli.runtime, RuntimeKind::Mock);
  EXPECT_EQ(cli.state_dir, "/var/lib/orvane/containers");
  EXPECT_EQ(cli.verbose, 0);

  // Each letter of a bundled -vvv counts once, so this gives 3, the same as repeating -v as the
  // next check does with two.
  cli = parse_ok({"--runtime", "oci", "--state-dir", "/x", "-vvv", "status"});
  EXPECT_EQ(cli.runtime, RuntimeKind::Oci);
  EXPECT_EQ(cli.state_dir, "/x");
  EXPECT_EQ(cli.verbose, 3);
  EXPECT_EQ(parse_ok({"-v", "-v", "status"}).verbose, 2);
  EXPECT_EQ(parse_ok({"--runtime", "mock", "status"}).runtime, RuntimeKind::Mock);
}

TEST(CommandLine, DefaultsOfEachCommand) {
  const Join join = command_of<Join>({"join", "TOKEN"});
  EXPECT_EQ(join.replicas, 1u);
  EXPECT_FALSE(join.service);
  // Zero is allowed, and 4294967295 is the largest value of an unsigned 32-bit count; one more is
  // rejected among the usage errors below.
  EXPECT_EQ(command_of<Join>({"join", "T", "-r", "0"}).replicas, 0u);
  EXPECT_EQ(command_of<Join>({"join", "T", "-r", "4294967295"}).replicas, 4294967295u);

  const Logs logs = command_of<Logs>({"logs", "-d", "shop", "web"});
  EXPECT_EQ(logs.deployment, "shop");
  EXPECT_EQ(logs.service, "web");
  EXPECT_EQ(logs.lines, 100u);
  EXPECT_FALSE(logs.follow);
  EXPECT_FALSE(logs.instance);

  const Stop stop = command_of<Stop>({"stop", "shop"});
  EXPECT_FALSE(stop.service);
  EXPECT_FALSE(stop.force);
  EXPECT_EQ(stop.timeout, 30u);

  const Build build = command_of<Build>({"build"});
  EXPECT_EQ(build.context, ".");
  EXPECT_TRUE(build.tags.empty());
  EXPECT_TRUE(build.build_args.empty());

  const Deploy deploy = command_of<Deploy>({"deploy", "--dry-run", "app.yaml"});
  EXPECT_EQ(deploy.spec_path, "app.yaml");
  EXPECT_TRUE(deploy.dry_run);

  const Token token = command_of<Token>({"token", "create"});
  const auto& create = std::get<TokenCreate>(token.command);
  EXPECT_EQ(create.subject, "dev");
  EXPECT_EQ(create.hours, 24u);
  EXPECT_EQ(create.roles, "admin");
  EXPECT_FALSE(create.secret);
  EXPECT_FALSE(create.quiet);
  EXPECT_EQ(std::get<TokenCreate>(command_of<Token>({"token", "create", "--roles", "admin,reader"}).command).roles,
            "admin,reader");

  EXPECT_EQ(std::get<SpecDump>(command_of<Spec>({"spec", "dump", "app.yaml"}).command).format, "yaml");
  EXPECT_EQ(std::get<SpecDump>(command_of<Spec>({"spec", "dump", "app.yaml", "-f", "xml"}).command).format, "xml");
}

TEST(CommandLine, ListsKeepTheirOrder) {
  const Build build = command_of<Build>({"build", "-t", "a:1", "-t", "b:2", "--build-arg", "K=V", "--build-arg",
                                         "X=Y", "ctx"});
  EXPECT_EQ(build.context, "ctx");
  EXPECT_EQ(build.tags, (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(build.build_args, (std::vector<std::string>{"K=V", "X=Y"}));

  // The root --runtime and build's own --runtime are kept apart by position: the root one takes
  // only mock or oci, while build's takes any name.
  const Cli cli = parse_ok({"--runtime", "mock", "build", "--runtime", "node20", "."});
  EXPECT_EQ(cli.runtime, RuntimeKind::Mock);
  EXPECT_EQ(std::get<Build>(cli.command).runtime, "node20");
}

TEST(CommandLine, NodeCommands) {
  const auto init = std::get<NodeInit>(command_of<Node>({"node", "init", "--advertise-addr", "10.0.0.1"}).command);
  EXPECT_EQ(init.advertise_addr, "10.0.0.1");
  EXPECT_EQ(init.api_port, 8080);
  EXPECT_EQ(init.raft_port, 9000);
  EXPECT_EQ(init.overlay_port, 51820);
  EXPECT_EQ(init.data_dir, "/var/lib/orvane");
  EXPECT_EQ(init.overlay_cidr, "10.200.0.0/16");
  EXPECT_EQ(
      std::get<NodeInit>(command_of<Node>({"node", "init", "--advertise-addr", "a", "--api-port", "0"}).command)
          .api_port,
      0);

  const auto join = std::get<NodeJoin>(
      command_of<Node>({"node", "join", "L:1", "--token", "T", "--advertise-addr", "A", "--services", "a",
                        "--services", "b"})
          .command);
  EXPECT_EQ(join.mode, "full");
  EXPECT_EQ(join.services, (std::vector<std::string>{"a", "b"}));
  // An empty --services value still makes a one-element list holding "", whereas leaving the
  // option out gives no value at all, as the set-mode and join checks below show.
  EXPECT_EQ(std::get<NodeJoin>(command_of<Node>({"node", "join", "L:1", "--token", "T", "--advertise-addr", "A",
                                                 "--services", ""})
                                   .command)
                .services,
            std::vector<std::string>{""});

  EXPECT_FALSE(std::get<NodeStatus>(command_of<Node>({"node", "status"}).command).node_id);
  EXPECT_EQ(std::get<NodeStatus>(command_of<Node>({"node", "status", "7"}).command).node_id, "7");
  EXPECT_EQ(std::get<NodeLabel>(command_of<Node>({"node", "label", "alpha", "env=prod"}).command).label, "env=prod");
  EXPECT_FALSE(std::get<NodeSetMode>(command_of<Node>({"node", "set-mode", "a", "--mode", "full"}).command)
                   .services.has_value());
  EXPECT_FALSE(std::get<NodeJoin>(command_of<Node>({"node", "join", "L:1", "--token", "T", "--advertise-addr", "A"})
                                      .command)
                   .services.has_value());
  EXPECT_FALSE(std::get<NodeGenerateJoinToken>(
                   command_of<Node>({"node", "generate-join-token", "-d", "shop", "-a", "http://x", "--key", "k"}).command)
                   .service);
}

// Changes the process environment and unsets the variable again at the end, so later tests see it
// unset; an explicit --jwt-secret wins over the variable.
TEST(CommandLine, JwtSecretFallsBackToTheEnvironment) {
  unsetenv("ORVANE_JWT_SECRET");
  Serve serve = command_of<Serve>({"serve"});
  EXPECT_FALSE(serve.jwt_secret);
  EXPECT_EQ(serve.bind, "0.0.0.0:8080");

  setenv("ORVANE_JWT_SECRET", "from-env", 1);
  EXPECT_EQ(command_of<Serve>({"serve"}).jwt_secret, "from-env");
  EXPECT_EQ(command_of<Serve>({"serve", "--jwt-secret", "opt"}).jwt_secret, "opt");

  setenv("ORVANE_JWT_SECRET", "", 1);  // set but empty still counts
  EXPECT_EQ(command_of<Serve>({"serve"}).jwt_secret, "");
  unsetenv("ORVANE_JWT_SECRET");
}

// Each case must end with status 2, nothing on standard output and a usage line on standard error.
// They cover a value of the wrong case, a missing command, a root option placed after the command,
// a flag given twice, counts that are not plain decimal (hex, leading zero, sign, leading space,
// overflow or letters), missing required arguments, unknown commands, and a byte that is not valid
// UTF-8.
TEST(CommandLine, UsageErrorsExitWithTwoOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {"--runtime", "Mock", "status"},
      {"--runtime", "mock"},
      {"status", "-v"},
      {"deploy", "--state-dir", "/tmp/x", "app.yaml"},
      {"deploy"},
      {"deploy", "--dry-run", "--dry-run", "a.yaml"},
      {"serve", "--bind", "a", "--bind", "b"},
      {"join", "T", "-r", "0x10"},
      {"join", "T", "-r", "010"},
      {"join", "T", "-r", "+5"},
      {"join", "T", "-r", " 7"},
      {"join", "T", "-r", "4294967296"},
      {"join", "T", "-r", "abc"},
      {"logs", "web"},
      {"node", "init"},
      {"node", "init", "--advertise-addr", "a", "--api-port", "65536"},
      {"node", "join", "L", "--token", "T"},
      {"node", "set-mode", "alpha"},
      {"node", "label", "alpha"},
      {"node", "generate-join-token", "-d", "shop"},
      {"frobnicate"},
      {"token", "bogus"},
      {"help", "bogus"},
      {"logs", "-d", "\xff", "web"},
  };
  // The trace joins the words so a failing case names its command line.
  for (const auto& words : cases) {
    std::string line;
    for (const auto& w : words) line += w + " ";
    SCOPED_TRACE(line);
    const Parsed p = parse(words);
    ASSERT_TRUE(std::holds_alternative<int>(p.result));
    EXPECT_EQ(std::get<int>(p.result), 2);
    EXPECT_TRUE(p.out.empty());
    EXPECT_NE(p.err.find("Usage: orvane"), std::string::npos) << p.err;
  }
}

TEST(CommandLine, UsageErrorsNameWhatIsWrong) {
  EXPECT_NE(parse({"deploy"}).err.find("SPEC_PATH"), std::string::npos);
  const std::string runtime = parse({"--runtime", "Mock", "status"}).err;
  for (const char* part : {"Mock", "--runtime", "mock", "oci"}) EXPECT_NE(runtime.find(part), std::string::npos);
}

// Version and explicit help go to standard output with status 0, even when asked below a
// subcommand; a command group given with no subcommand instead prints its usage on standard error
// with status 2.
TEST(CommandLine, HelpAndVersion) {
  struct Case {
    std::vector<std::string> words;
    int status;
    bool on_out;  // else on err
    std::string contains;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, true, "orvane 0.1.0\n"},
      {{"-V"}, 0, true, "orvane 0.1.0\n"},
      {{"deploy", "--version"}, 0, true, "0.1.0"},
      {{"node", "init", "-V"}, 0, true, "0.1.0"},
      {{"help", "deploy"}, 0, true, "Path to the deployment spec YAML file"},
      {{"token", "help", "create"}, 0, true, "Token validity in hours"},
      {{"node", "help", "join"}, 0, true, "Join token from leader"},
      {{"deploy", "-h"}, 0, true, "Usage: orvane deploy [OPTIONS] <SPEC_PATH>"},
      {{"build", "-h"}, 0, true, "Build a container image from a Dockerfile\n\nUsage"},
      {{"build", "--help"}, 0, true, "orvane build --runtime-auto -t myapp:latest ."},
      {{"runtimes", "--help"}, 0, true, "`orvane build --runtime <name>`"},
      {{"serve", "--help"}, 0, true, "[env: ORVANE_JWT_SECRET]"},
      {{"token"}, 2, false, "Usage: orvane token"},
      {{"spec"}, 2, false, "Usage: orvane spec"},
      {{"node"}, 2, false, "Usage: orvane node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
    const Parsed p = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<int>(p.result));
    EXPECT_EQ(std::get<int>(p.result), c.status);
    const std::string& text = c.on_out ? p.out : p.err;
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    // Whichever stream the case does not expect must stay empty.
    EXPECT_TRUE((c.on_out ? p.err : p.out).empty());
  }
}

// The usage line takes only the last path component of argv[0], so "/usr/local/bin/rt" shows as
// "rt"; the result is ignored because only the error text matters here.
TEST(CommandLine, UsageNamesTheProgramAsStarted) {
  std::vector<const char*> args = {"/usr/local/bin/rt", "deploy"};
  std::ostringstream out;
  std::ostringstream err;
  parse_command_line(args, out, err);
  EXPECT_NE(err.str().find("Usage: rt deploy"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace orvane::cli
