// The argument lists of buildah commands and their one-line text form.

#include <gtest/gtest.h>

#include "log_capture.h"
#include "orvane/builder/buildah_command.h"

namespace orvane::builder {
namespace {

using Args = std::vector<std::string>;

// Returns the arguments of the only command, and marks the test failed when the conversion yields
// any other count. On an empty list it returns empty arguments so that `front()` is never called
// on an empty vector.
Args args_of(const std::vector<BuildahCommand>& commands) {
  EXPECT_EQ(commands.size(), 1u);
  return commands.empty() ? Args{} : commands.front().args;
}

// Puts the line after "FROM scratch" because the parser only places instructions into a stage once
// a FROM has been read. `at(0)` throws if the line produced no instruction.
Instruction parsed(std::string_view line) {
  return parse_dockerfile("FROM scratch\n" + std::string(line) + "\n").stages.at(0).instructions.at(0);
}

// Each case pins the whole argument list. "C" is the container name given to the conversion; it
// comes after the options and before the sources or "--". The shell form of RUN is wrapped in
// `/bin/sh -c`, the exec form is passed word by word, and an empty array leaves nothing after
// "--". `--link` is not passed on to copy. A healthcheck start period of 1.5s becomes "1s" in the
// buildah flag.
TEST(InstructionToCommands, OneCommandPerInstruction) {
  const struct {
    std::string_view line;
    Args args;
  } cases[] = {
      {"RUN apt-get update", {"run", "C", "--", "/bin/sh", "-c", "apt-get update"}},
      {"RUN [\"echo\", \"hi\"]", {"run", "C", "--", "echo", "hi"}},
      {"RUN []", {"run", "C", "--"}},
      {"COPY --from=builder --chown=1000:1000 --link a b /dst",
       {"copy", "--from", "builder", "--chown", "1000:1000", "C", "a", "b", "/dst"}},
      {"ADD --chmod=600 x /y", {"add", "--chmod", "600", "C", "x", "/y"}},
      {"WORKDIR /app", {"config", "--workingdir", "/app", "C"}},
      {"EXPOSE 53/udp", {"config", "--port", "53/udp", "C"}},
      {"USER node", {"config", "--user", "node", "C"}},
      {"STOPSIGNAL SIGINT", {"config", "--stop-signal", "SIGINT", "C"}},
      {"ENTRYPOINT echo \"hi\"", {"config", "--entrypoint", R"(["/bin/sh", "-c", "echo \"hi\""])", "C"}},
      {"ENTRYPOINT [\"a\", \"b\"]", {"config", "--entrypoint", R"(["a", "b"])", "C"}},
      {"CMD run", {"config", "--cmd", R"(/bin/sh -c "run")", "C"}},
      {"CMD [\"x\"]", {"config", "--cmd", R"(["x"])", "C"}},
      {"SHELL [\"/bin/bash\", \"-c\"]", {"config", "--shell", R"(["/bin/bash", "-c"])", "C"}},
      {"HEALTHCHECK NONE", {"config", "--healthcheck", "NONE", "C"}},
      {"HEALTHCHECK CMD curl -f localhost", {"config", "--healthcheck", "CMD curl -f localhost", "C"}},
      {"HEALTHCHECK --interval=30s --start-period=1.5s --retries=3 CMD [\"true\"]",
       {"config", "--healthcheck", R"(CMD ["true"])", "--healthcheck-interval", "30s", "--healthcheck-start-period",
        "1s", "--healthcheck-retries", "3", "C"}},
  };
  // One assertion serves every case, so the trace attaches the Dockerfile line to any failure
  // message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(args_of(instruction_to_commands("C", parsed(c.line))), c.args);
  }
}

// ENV and VOLUME with several values give one config command per value. ARG gives no command at
// all.
TEST(InstructionToCommands, SeveralOrNone) {
  const auto all = [](std::string_view line) {
    std::vector<Args> out;
    for (const BuildahCommand& c : instruction_to_commands("C", parsed(line))) out.push_back(c.args);
    return out;
  };
  EXPECT_EQ(all("ENV A=1 B=2"), (std::vector<Args>{{"config", "--env", "A=1", "C"}, {"config", "--env", "B=2", "C"}}));
  EXPECT_EQ(all("LABEL a=b"), (std::vector<Args>{{"config", "--label", "a=b", "C"}}));
  EXPECT_EQ(all("VOLUME /a /b"),
            (std::vector<Args>{{"config", "--volume", "/a", "C"}, {"config", "--volume", "/b", "C"}}));
  // The log is cleared first, so the emptiness check that follows sees only what the ARG
  // conversion itself logged.
  registry::fixtures::clear_log();
  EXPECT_TRUE(all("ARG X=1").empty());
  EXPECT_TRUE(registry::fixtures::log_text().empty());
}

// Build arguments, as NAME=value, reach RUN as one `--env` argument each, so "B=two words" stays a
// single word. The ignore file reaches COPY as `--contextdir` and `--ignorefile`, placed before
// the container name.
TEST(InstructionToCommands, BuildOptionsReachRunAndCopy) {
  StepOptions options{{"A=1", "B=two words"}, IgnoreFile{"/ctx", "/ctx/.dockerignore"}};
  EXPECT_EQ(args_of(instruction_to_commands("C", parsed("RUN make"), options)),
            (Args{"run", "--env", "A=1", "--env", "B=two words", "C", "--", "/bin/sh", "-c", "make"}));
  EXPECT_EQ(args_of(instruction_to_commands("C", parsed("COPY /ctx/a /d"), options)),
            (Args{"copy", "--contextdir", "/ctx", "--ignorefile", "/ctx/.dockerignore", "C", "/ctx/a", "/d"}));
}

// The format and squash flags come before the container and image name. `nullopt` and `false`
// leave them out entirely, which gives just "commit C img".
TEST(BuildahCommand, Builders) {
  EXPECT_EQ(BuildahCommand::commit("C", "img", "oci", true).args,
            (Args{"commit", "--format", "oci", "--squash", "C", "img"}));
  EXPECT_EQ(BuildahCommand::commit("C", "img", std::nullopt, false).args, (Args{"commit", "C", "img"}));
  EXPECT_EQ(BuildahCommand::rm("C").args, (Args{"rm", "C"}));
  EXPECT_EQ(BuildahCommand::tag("id", "app:1").args, (Args{"tag", "id", "app:1"}));
}

// Backslash, double quote, newline, carriage return and tab are escaped. Other control bytes such
// as \x01 pass through unchanged. The second check shows the SHELL words escaped again when they
// are rebuilt into the `--shell` JSON text.
TEST(EscapeJsonString, EscapesWhatBreaksAJsonWord) {
  EXPECT_EQ(escape_json_string("a\\b\"c\nd\re\tf\x01"), "a\\\\b\\\"c\\nd\\re\\tf\x01");
  EXPECT_EQ(args_of(instruction_to_commands("C", parsed("SHELL [\"a\\tb\", \"c\\\\d\"]")))[2], R"(["a\tb", "c\\d"])");
}

// The text form is "buildah" followed by the arguments joined by blanks. An argument with a blank
// or a quote is put in double quotes, with its inner quotes escaped. An empty argument and one
// holding a tab are written as they stand, which explains the two blanks and the raw tab. In both
// text forms, the value after `--creds` is cut at its first colon.
TEST(BuildahCommand, TextFormQuotesAndMasksCredentials) {
  BuildahCommand c("push");
  c.args.insert(c.args.end(), {"--creds", "user:s3cret:more", "echo hi", "say \"x\"", "", "tab\there", "img"});
  EXPECT_EQ(c.to_command_string(), R"(buildah push --creds user "echo hi" "say \"x\""  tab	here img)");
  EXPECT_EQ(
      c.debug_text(),
      R"(BuildahCommand { program: "buildah", args: ["push", "--creds", "user", "echo hi", "say \"x\"", "", "tab\there", "img"], env: {} })");
  EXPECT_EQ(c.args[2], "user:s3cret:more");  // the process itself gets the whole value
}

}  // namespace
}  // namespace orvane::builder
