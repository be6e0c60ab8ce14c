// The built binary end to end: exit statuses, which stream carries what, and the exact output
// of the small commands.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "processes.h"

namespace orvane::cli {
namespace {

using testing::Output;
using testing::run_orvane;

// Splits text on newlines; a trailing newline adds no empty last element, because getline finds
// nothing after it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Status 0 for version and help, even after a subcommand and for the plain commands; status 2 for
// usage errors: no command, the runtime name in the wrong case, the value 0x10 for -r, an option
// given twice.
TEST(Binary, ExitStatuses) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--version"}, 0},
      {{"deploy", "--version"}, 0},
      {{"help", "deploy"}, 0},
      {{}, 2},
      {{"--runtime", "Mock", "status"}, 2},
      {{"join", "T", "-r", "0x10"}, 2},
      {{"deploy", "--dry-run", "--dry-run", "a.yaml"}, 2},
      {{"status"}, 0},
      {{"runtimes"}, 0},
      {{"token", "info"}, 0},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // ORVANE_LOG set but empty silences logging, so only the exit status is under test.
    EXPECT_EQ(run_orvane(c.args, {"ORVANE_LOG="}).status, c.status);
  }
}

TEST(Binary, BareInvocationPrintsHelpOnStandardError) {
  // With no command, help is treated as a usage error: status 2, the text on standard error and
  // nothing on standard output.
  const Output o = run_orvane({});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(o.out.empty());
  EXPECT_NE(o.err.find("Usage: orvane [OPTIONS] <COMMAND>"), std::string::npos);
}

TEST(Binary, HelpAndUsageErrorsWriteNoLogLines) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"status", "-v"}}) {
    // Help and usage errors must not produce the logging start-up line on either stream.
    const Output o = run_orvane(args, {"ORVANE_LOG"});
    EXPECT_EQ(o.err.find("Observability initialized"), std::string::npos);
    EXPECT_EQ(o.out.find("Observability initialized"), std::string::npos);
  }
}

TEST(Binary, StatusOutputStaysApartFromTheLog) {
  // The status report must go to standard output alone; log records go to standard error as one
  // JSON object per line.
  const Output o = run_orvane({"status"}, {"ORVANE_LOG", "NO_COLOR"});
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "\n=== Orvane Runtime Status ===\nRuntime: Mock\nStatus: Ready (mock mode)\n"
            "Note: Using mock runtime - no actual containers will be created\n\n");

  const std::vector<std::string> log = lines(o.err);
  ASSERT_GE(log.size(), 3u) << o.err;
  std::vector<std::string> messages;
  for (const std::string& line : log) {
    // ordered_json keeps keys in the order they were written, so the check below sees the logger's
    // own key order.
    const auto record = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    ASSERT_GE(keys.size(), 4u) << line;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"timestamp", "level", "fields", "target"}))
        << line;
    // The message of each record sits inside its fields object, not at the top level.
    messages.push_back(record["fields"]["message"]);
  }
  // At the default level exactly these three messages appear, in this order.
  EXPECT_EQ(messages, (std::vector<std::string>{"OpenTelemetry tracing disabled", "Observability initialized",
                                                "Checking runtime status"}));
}

TEST(Binary, LogFilterVariable) {
  // A valid filter replaces the -v level entirely.
  const Output errors_only = run_orvane({"-vv", "status"}, {"ORVANE_LOG=error"});
  EXPECT_EQ(errors_only.status, 0);
  EXPECT_TRUE(errors_only.err.empty()) << errors_only.err;

  const Output empty = run_orvane({"status"}, {"ORVANE_LOG="});
  EXPECT_TRUE(empty.err.empty()) << empty.err;

  // One bad directive: silently back to the level from -v.
  const Output invalid = run_orvane({"status"}, {"ORVANE_LOG=info,not a directive"});
  EXPECT_NE(invalid.err.find("Checking runtime status"), std::string::npos);
}

TEST(Binary, RuntimesListsTheTemplates) {
  const Output o = run_orvane({"runtimes"}, {"ORVANE_LOG="});
  // Names are padded to one column, each Detects line is indented to match, each entry ends with
  // an empty line, and the final line lists every name in the same order as runtime_templates().
  EXPECT_EQ(o.out,
            "Available runtime templates:\n\n"
            "  node20       - Node.js 20 (LTS) - Alpine-based, production optimized\n"
            "               Detects: package.json\n\n"
            "  node22       - Node.js 22 (Current) - Alpine-based, production optimized\n"
            "               Detects: package.json\n\n"
            "  python312    - Python 3.12 - Slim Debian-based with pip\n"
            "               Detects: requirements.txt, pyproject.toml, setup.py\n\n"
            "  python313    - Python 3.13 - Slim Debian-based with pip\n"
            "               Detects: requirements.txt, pyproject.toml, setup.py\n\n"
            "  rust         - Rust - Static musl binary, minimal Alpine runtime\n"
            "               Detects: Cargo.toml\n\n"
            "  go           - Go - Static binary, minimal Alpine runtime\n"
            "               Detects: go.mod\n\n"
            "  deno         - Deno - Official runtime with TypeScript support\n"
            "               Detects: deno.json, deno.jsonc\n\n"
            "  bun          - Bun - Fast JavaScript runtime and bundler\n"
            "               Detects: bun.lockb\n\n"
            "Usage:\n"
            "  orvane build --runtime node20 .\n"
            "  orvane build --runtime-auto .   # auto-detect from project files\n\n"
            "All runtimes: node20, node22, python312, python313, rust, go, deno, bun\n");
}

TEST(Binary, LogsAndStopPlaceholders) {
  // Defaults are 100 lines and no follow; -n and -f change them and -i adds an Instance line
  // before the empty one.
  EXPECT_EQ(run_orvane({"logs", "-d", "web", "api"}, {"ORVANE_LOG="}).out,
            "Log streaming for web/api\nLines: 100, Follow: false\n\n[Log streaming not yet implemented]\n"
            "Use 'docker logs' or 'ctr tasks logs' for container logs\n");
  EXPECT_EQ(run_orvane({"logs", "-d", "web", "api", "-i", "x1", "-f", "-n", "5"}, {"ORVANE_LOG="}).out,
            "Log streaming for web/api\nLines: 5, Follow: true\nInstance: x1\n\n[Log streaming not yet implemented]\n"
            "Use 'docker logs' or 'ctr tasks logs' for container logs\n");
  // Without --force the stop is graceful with a 30-second timeout; -s adds the service after a
  // slash, and --force drops the timeout from the message.
  EXPECT_EQ(run_orvane({"stop", "web"}, {"ORVANE_LOG="}).out,
            "Gracefully stopping web (timeout: 30s)...\n[Stop command not yet implemented]\n");
  EXPECT_EQ(run_orvane({"stop", "web", "-s", "api", "--force"}, {"ORVANE_LOG="}).out,
            "Force stopping web/api...\n[Stop command not yet implemented]\n");
}

TEST(Binary, StatusOfAnUnusableProductionRuntimeSaysWhy) {
  // /dev/null is not a directory, so no state directory can be made under it; status still exits 0
  // and prints the underlying error as part of the report.
  const Output o = run_orvane({"--runtime", "oci", "--state-dir", "/dev/null/state", "status"}, {"ORVANE_LOG="});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "\n=== Orvane Runtime Status ===\nRuntime: Oci\nState Dir: /dev/null/state\n"
            "Status: Production OCI runtime unavailable\n"
            "Error: Failed to create container 'runtime': failed to create directory /dev/null/state: Not a directory\n\n");
}

}  // namespace
}  // namespace orvane::cli
