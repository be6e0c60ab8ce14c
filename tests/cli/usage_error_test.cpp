// Usage errors through the built binary: every kind the parser meets, in our words, naming the
// argument and what was wrong, with the usage line of the command it concerns and status 2.

#include <gtest/gtest.h>

#include "run_binary.h"

namespace orvane::cli {
namespace {

using testing::run_orvane;

// Each case runs the binary with one bad argument list and expects the parser's exact error block.
// The cases are grouped by kind of error.
TEST(UsageErrors, SayWhatWasWrongWithWhichArgument) {
  const struct {
    std::vector<std::string> args;
    std::string message;
    // The usage shown is that of the command the error concerns. A missing value for the root's
    // --state-dir shows the root usage, while --state-dir after deploy shows deploy's.
    std::string usage;
  } cases[] = {
      // A switch given a value, in every spelling.
      {{"deploy", "--dry-run=false", "a.yaml"}, "unexpected value 'false' for '--dry-run': a switch takes no value",
       "orvane deploy [OPTIONS] <SPEC_PATH>"},
      {{"deploy", "--dry-run=true", "a.yaml"}, "unexpected value 'true' for '--dry-run': a switch takes no value",
       "orvane deploy [OPTIONS] <SPEC_PATH>"},
      {{"deploy", "--dry-run=", "a.yaml"}, "unexpected value '' for '--dry-run': a switch takes no value",
       "orvane deploy [OPTIONS] <SPEC_PATH>"},
      {{"stop", "x", "--force=false"}, "unexpected value 'false' for '--force': a switch takes no value",
       "orvane stop [OPTIONS] <DEPLOYMENT>"},
      {{"stop", "x", "-f=1"}, "unexpected value '1' for '--force': a switch takes no value",
       "orvane stop [OPTIONS] <DEPLOYMENT>"},
      {{"--verbose=3", "status"}, "unexpected value '3' for '--verbose': a switch takes no value",
       "orvane [OPTIONS] <COMMAND>"},
      {{"-vv=3", "status"}, "unexpected value '3' for '--verbose': a switch takes no value",
       "orvane [OPTIONS] <COMMAND>"},
      // A value missing at the end.
      {{"spec", "dump", "x", "-f"}, "a value is required for '--format <FORMAT>' but none was supplied",
       "orvane spec dump [OPTIONS] <SPEC>"},
      {{"--state-dir"}, "a value is required for '--state-dir <STATE_DIR>' but none was supplied",
       "orvane [OPTIONS] <COMMAND>"},
      {{"build", "-t"}, "a value is required for '--tag <TAGS>' but none was supplied", "orvane build [OPTIONS] [CONTEXT]"},
      // A single argument given twice.
      {{"--runtime", "mock", "--runtime", "oci", "status"},
       "the argument '--runtime <RUNTIME>' cannot be used multiple times", "orvane [OPTIONS] <COMMAND>"},
      {{"serve", "--bind", "a", "--bind", "b"}, "the argument '--bind <BIND>' cannot be used multiple times",
       "orvane serve [OPTIONS]"},
      {{"deploy", "--dry-run", "--dry-run", "a.yaml"}, "the argument '--dry-run' cannot be used multiple times",
       "orvane deploy [OPTIONS] <SPEC_PATH>"},
      // Values that are not of the argument's kind.
      {{"--runtime", "Mock", "status"}, "invalid value 'Mock' for '--runtime <RUNTIME>' (possible values: mock, oci)",
       "orvane [OPTIONS] <COMMAND>"},
      {{"join", "T", "-r", "0x10"},
       "invalid value '0x10' for '--replicas <REPLICAS>': expected a decimal whole number from 0 to 4294967295",
       "orvane join [OPTIONS] <TOKEN>"},
      {{"node", "init", "--advertise-addr", "a", "--api-port", "65536"},
       "invalid value '65536' for '--api-port <API_PORT>': expected a decimal whole number from 0 to 65535",
       "orvane node init [OPTIONS]"},
      {{"logs", "-d", "\xff", "web"}, "invalid value for '--deployment <DEPLOYMENT>': it is not valid UTF-8",
       "orvane logs [OPTIONS] <SERVICE>"},
      // Arguments the command does not have.
      {{"status", "--bogus"}, "unexpected argument '--bogus'", "orvane status [OPTIONS]"},
      {{"status", "extra"}, "unexpected argument 'extra'", "orvane status [OPTIONS]"},
      {{"deploy", "a.yaml", "b.yaml"}, "unexpected argument 'b.yaml'", "orvane deploy [OPTIONS] <SPEC_PATH>"},
      {{"-x", "status"}, "unexpected argument '-x'", "orvane [OPTIONS] <COMMAND>"},
      {{"deploy", "--state-dir", "/x", "a.yaml"},
       "unexpected argument '--state-dir': root options go before the command word",
       "orvane deploy [OPTIONS] <SPEC_PATH>"},
      {{"status", "-v"}, "unexpected argument '-v': root options go before the command word", "orvane status [OPTIONS]"},
      // Required arguments left out.
      {{"deploy"}, "the following required argument was not provided: <SPEC_PATH>",
       "orvane deploy [OPTIONS] <SPEC_PATH>"},
      {{"logs", "web"}, "the following required argument was not provided: --deployment <DEPLOYMENT>",
       "orvane logs [OPTIONS] <SERVICE>"},
      {{"node", "join", "L"},
       "the following required arguments were not provided: --token <TOKEN>, --advertise-addr <ADVERTISE_ADDR>",
       "orvane node join [OPTIONS] <LEADER_ADDR>"},
      // Command words.
      {{"frobnicate"}, "the subcommand 'frobnicate' wasn't recognized", "orvane [OPTIONS] <COMMAND>"},
      {{"token", "bogus"}, "the subcommand 'bogus' wasn't recognized", "orvane token [OPTIONS] <COMMAND>"},
      {{"help", "bogus"}, "the subcommand 'bogus' wasn't recognized", "orvane [OPTIONS] <COMMAND>"},
      {{"--runtime", "mock"}, "a subcommand is required but one was not provided", "orvane [OPTIONS] <COMMAND>"},
      {{"--", "status"}, "a subcommand is required but one was not provided", "orvane [OPTIONS] <COMMAND>"},
  };
  for (const auto& c : cases) {
    std::string line;
    // Joins the arguments, each followed by a space, so that SCOPED_TRACE names the failing case.
    // For example, {"deploy", "a.yaml"} gives "deploy a.yaml ".
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const testing::Output o = run_orvane(c.args, {"ORVANE_LOG="});
    // Status 2 marks a usage error. The second test expects 1 for a command that parsed and then
    // failed, so the status alone tells the two apart.
    EXPECT_EQ(o.status, 2);
    // Nothing reaches stdout on a usage error; the whole message goes to stderr.
    EXPECT_EQ(o.out, "");
    // The comparison is exact, so an extra line, changed spacing or a missing final newline fails
    // every case.
    EXPECT_EQ(o.err, "error: " + c.message + "\n\nUsage: " + c.usage + "\n\nFor more information, try '--help'.\n");
  }
}

// "--" ends the options: what follows is a value, whatever it looks like.
TEST(UsageErrors, NothingAfterTheEndOfOptionsIsAnOption) {
  // After "--", "--dry-run=false" is taken as validate's spec path, not as the switch that the
  // first test's cases refuse.
  const testing::Output o = run_orvane({"validate", "--", "--dry-run=false"}, {"ORVANE_LOG="});
  // Status 1 rather than 2: parsing succeeded, and the failure came from reading the spec.
  EXPECT_EQ(o.status, 1);
  // rfind at position 0 checks that stdout starts with these two lines, the second naming the
  // argument as the spec file. Anything after them is not checked.
  EXPECT_EQ(o.out.rfind("Spec validation: FAILED\nError: Failed to parse spec file: --dry-run=false\n", 0), 0u) << o.out;
}

}  // namespace
}  // namespace orvane::cli
