// The Dockerfile grammar and its conversion into stages of instructions, through parse_dockerfile.

#include <gtest/gtest.h>

#include "log_capture.h"
#include "orvane/builder/build_error.h"
#include "orvane/builder/dockerfile.h"

namespace orvane::builder {
namespace {

namespace fx = orvane::registry::fixtures;

// The display form of every instruction of every stage, one line each.
std::string instructions_of(std::string_view text) {
  std::string out;
  // Stages come out in file order and instructions in stage order. Anything before the first FROM
  // belongs to no stage and is absent here.
  for (const Stage& stage : parse_dockerfile(text).stages) {
    for (const Instruction& in : stage.instructions) out += instruction_text(in) + "\n";
  }
  return out;
}

std::string first(std::string_view text) {
  const Dockerfile d = parse_dockerfile(text);
  if (d.stages.empty() || d.stages[0].instructions.empty()) return "<none>";
  return instruction_text(d.stages[0].instructions[0]);
}

TEST(ParseDockerfile, ReadsEachInstruction) {
  const struct {
    std::string_view line;
    std::string_view text;
  } cases[] = {
      {"RUN apt-get update",
       R"(Run(RunInstruction { command: Shell("apt-get update"), mounts: [], network: None, security: None }))"},
      {"run [\"echo\", \"hi\"]",
       R"(Run(RunInstruction { command: Exec(["echo", "hi"]), mounts: [], network: None, security: None }))"},
      {R"(CMD ["a\u00e9\n", "\ud83d\ude00"])", "Cmd(Exec([\"a\u00e9\\n\", \"\U0001F600\"]))"},
      // Not a whole JSON array of strings: the shell form.
      {R"(CMD ["a", 1])", R"(Cmd(Shell("[\"a\", 1]")))"},
      {R"(CMD ["a",)", R"(Cmd(Shell("[\"a\",")))"},
      {"RUN --mount=type=cache,target=/x make",
       R"(Run(RunInstruction { command: Shell("--mount=type=cache,target=/x make"), mounts: [], network: None, security: None }))"},
      {"COPY --from=builder /app/dist ./dist",
       R"(Copy(CopyInstruction { sources: ["/app/dist"], destination: "./dist", from: Some("builder"), chown: None, chmod: None, link: false, exclude: [] }))"},
      {"COPY --chown=1000:1000 --chmod=644 --link=false a b /dst/",
       R"(Copy(CopyInstruction { sources: ["a", "b"], destination: "/dst/", from: None, chown: Some("1000:1000"), chmod: Some("644"), link: true, exclude: [] }))"},
      {"COPY . .",
       R"(Copy(CopyInstruction { sources: ["."], destination: ".", from: None, chown: None, chmod: None, link: false, exclude: [] }))"},
      {"COPY [\"my file\", \"/d\"]",
       R"(Copy(CopyInstruction { sources: ["my file"], destination: "/d", from: None, chown: None, chmod: None, link: false, exclude: [] }))"},
      {"ADD --chown=1:1 app.pkg /opt/",
       R"(Add(AddInstruction { sources: ["app.pkg"], destination: "/opt/", chown: Some("1:1"), chmod: None, link: false, checksum: None, keep_git_dir: false }))"},
      {"ENV A=1 B=\"two words\"", R"(Env(EnvInstruction { vars: {"A": "1", "B": "\"two words\""} }))"},
      {"ENV LEGACY value with blanks", R"(Env(EnvInstruction { vars: {"LEGACY": "value with blanks"} }))"},
      {"LABEL a=1 a=2 b=3", R"(Label({"a": "2", "b": "3"}))"},
      {"MAINTAINER someone", R"(Label({"maintainer": "someone"}))"},
      {"WORKDIR /app", R"(Workdir("/app"))"},
      {"USER node", R"(User("node"))"},
      {"STOPSIGNAL SIGTERM", R"(Stopsignal("SIGTERM"))"},
      {"EXPOSE 8080", R"(Expose(ExposeInstruction { port: 8080, protocol: Tcp }))"},
      {"EXPOSE 53/UDP", R"(Expose(ExposeInstruction { port: 53, protocol: Udp }))"},
      {"EXPOSE 53/sctp", R"(Expose(ExposeInstruction { port: 53, protocol: Tcp }))"},
      {"EXPOSE +80", R"(Expose(ExposeInstruction { port: 80, protocol: Tcp }))"},
      {"ENTRYPOINT [\"a\", \"b\"]", R"(Entrypoint(Exec(["a", "b"])))"},
      {"CMD run", R"(Cmd(Shell("run")))"},
      {"VOLUME /data /logs", R"(Volume(["/data", "/logs"]))"},
      {"VOLUME [\"/one\"]", R"(Volume(["/one"]))"},
      {"VOLUME [broken", R"(Volume(["[broken"]))"},
      {"SHELL [\"/bin/bash\", \"-c\"]", R"(Shell(["/bin/bash", "-c"]))"},
      {"ARG VERSION=1", R"(Arg(ArgInstruction { name: "VERSION", default: Some("1") }))"},
      {"ARG FLAG", R"(Arg(ArgInstruction { name: "FLAG", default: None }))"},
      {"HEALTHCHECK NoNe", "Healthcheck(None)"},
      {"HEALTHCHECK CMD curl -f localhost",
       R"(Healthcheck(Check { command: Shell("curl -f localhost"), interval: None, timeout: None, start_period: None, start_interval: None, retries: None }))"},
      {"HEALTHCHECK --interval=30s --timeout=1m30s --retries=3 cmd [\"true\"]",
       R"(Healthcheck(Check { command: Exec(["true"]), interval: Some(30s), timeout: Some(90s), start_period: None, start_interval: None, retries: Some(3) }))"},
      {"HEALTHCHECK --start-period=1.5s CMD true",
       R"(Healthcheck(Check { command: Shell("true"), interval: None, timeout: None, start_period: Some(1500ms), start_interval: None, retries: None }))"},
      {"HEALTHCHECK curl -f localhost",
       R"(Healthcheck(Check { command: Shell("curl -f localhost"), interval: None, timeout: None, start_period: None, start_interval: None, retries: None }))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each line follows "FROM scratch", so it is the first instruction of stage 0.
    EXPECT_EQ(first("FROM scratch\n" + std::string(c.line) + "\n"), c.text);
  }
}

// An ARG before the first FROM becomes a global argument, while a RUN there is dropped. The ARG
// inside the stage stays an instruction. Stage names keep the case they are written in
// ("Builder"). The platform comes from `--platform`, and the lower-case keyword "from" is
// accepted.
TEST(ParseDockerfile, StagesAndGlobalArguments) {
  const Dockerfile d = parse_dockerfile(
      "ARG VERSION=1\nRUN dropped\nFROM --platform=linux/amd64 node:20-alpine AS builder\nARG VERSION\n"
      "from builder\nFROM localhost:5000/app AS Builder\n");
  ASSERT_EQ(d.global_args.size(), 1u);
  EXPECT_EQ(d.global_args[0].name, "VERSION");
  EXPECT_EQ(d.global_args[0].default_value, "1");
  ASSERT_EQ(d.stages.size(), 3u);
  EXPECT_EQ(d.stages[0].index, 0u);
  EXPECT_EQ(d.stages[0].name, "builder");
  EXPECT_EQ(d.stages[0].platform, "linux/amd64");
  const auto& node = std::get<RegistryImage>(d.stages[0].base_image);
  EXPECT_EQ(node.image, "node");
  EXPECT_EQ(node.tag, "20-alpine");
  ASSERT_EQ(d.stages[0].instructions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ArgInstruction>(d.stages[0].instructions[0]));
  // A FROM naming an earlier stage reads as a registry image; the build matches it.
  EXPECT_EQ(std::get<RegistryImage>(d.stages[1].base_image).image, "builder");
  EXPECT_EQ(d.stages[2].index, 2u);
  EXPECT_EQ(d.stages[2].name, "Builder");
  // A file holding only comments yields no stages at all.
  EXPECT_TRUE(parse_dockerfile("# only a comment\n").stages.empty());
}

// The tag is split off at a colon after the last slash, so a registry port stays part of the
// image. "@" splits off a digest. A colon with nothing after it gives an empty tag, not `nullopt`.
// Surrounding blanks are trimmed.
TEST(ParseImageRef, SplitsTagsDigestsAndHosts) {
  const struct {
    std::string_view text;
    std::string image;
    std::optional<std::string> tag;
    std::optional<std::string> digest;
  } cases[] = {
      {"localhost:5000/app", "localhost:5000/app", std::nullopt, std::nullopt},
      {"localhost:5000/app:1.2", "localhost:5000/app", "1.2", std::nullopt},
      {"app@sha256:abc", "app", std::nullopt, "sha256:abc"},
      {"app:", "app", "", std::nullopt},
      {" scratchy ", "scratchy", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ImageRef parsed = parse_image_ref(c.text);
    const auto& ref = std::get<RegistryImage>(parsed);
    EXPECT_EQ(ref.image, c.image);
    EXPECT_EQ(ref.tag, c.tag);
    EXPECT_EQ(ref.digest, c.digest);
  }
  // "scratch" is recognised regardless of case and surrounding blanks, while "scratchy" is an
  // ordinary image.
  for (std::string_view scratch : {"scratch", "SCRATCH", " Scratch"}) {
    EXPECT_TRUE(std::holds_alternative<ScratchImage>(parse_image_ref(scratch))) << scratch;
  }
}

// A trailing backslash joins the next line. Comment and blank lines inside the continuation are
// skipped. Leading blanks of the joined line are kept, so "&& " plus "    apt-get" gives five
// blanks before "apt-get".
TEST(ParseDockerfile, ContinuationsCommentsAndTheEscapeDirective) {
  EXPECT_EQ(instructions_of("FROM scratch\nRUN apt-get update && \\\n# a comment between\n\n    apt-get install x\n"),
            "Run(RunInstruction { command: Shell(\"apt-get update &&     apt-get install x\"), mounts: [], network: "
            "None, security: None })\n");
  EXPECT_EQ(instructions_of("# syntax=docker/dockerfile:1\n# escape=`\nFROM scratch\nRUN dir c:\\ `\n  && echo\n"),
            "Run(RunInstruction { command: Shell(\"dir c:\\\\   && echo\"), mounts: [], network: None, security: "
            "None })\n");
  // After the first other line, "# escape=" is a comment.
  EXPECT_EQ(instructions_of("FROM scratch\n# escape=`\nRUN a `\nRUN b\n"),
            "Run(RunInstruction { command: Shell(\"a `\"), mounts: [], network: None, security: None })\n"
            "Run(RunInstruction { command: Shell(\"b\"), mounts: [], network: None, security: None })\n");
  // CR line ends and trailing blanks are trimmed from arguments.
  EXPECT_EQ(instructions_of("FROM scratch\r\nWORKDIR /app  \r\n"), "Workdir(\"/app\")\n");
}

TEST(ParseDockerfile, GrammarFaultsNameTheirLine) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"FROM scratch\nRUN <<EOF\necho hi\nEOF\n",
       "Dockerfile parse error at line 2: heredocs (<<WORD) are not supported; put the text in a file of the build "
       "context and COPY it"},
      {"FROM scratch\n\nCOPY <<-\"END\" /x\n", "Dockerfile parse error at line 3: heredocs"},
      {"# escape=x\nFROM scratch\n",
       "Dockerfile parse error at line 1: invalid escape token 'x' does not match ` or \\"},
      {"FROM a b\n", "Dockerfile parse error at line 1: FROM requires either one or three arguments"},
      {"FROM a AS 1st\n", "Dockerfile parse error at line 1: invalid name for build stage: '1st'"},
      {"FROM scratch\nWORKDIR\n", "Dockerfile parse error at line 2: WORKDIR requires at least one argument"},
      {"FROM scratch\nENV A=\"unclosed\n", "Dockerfile parse error at line 2: unterminated quote"},
      {"FROM scratch\nENV A=1 B\n",
       "Dockerfile parse error at line 2: Syntax error - can't find = in \"B\". Must be of the form: name=value"},
      {"FROM scratch\nENV A\n", "Dockerfile parse error at line 2: ENV must have two arguments"},
      {"FROM scratch\nARG A=1 B=2\n", "Dockerfile parse error at line 2: ARG requires exactly one argument"},
      {"FROM scratch\nLABEL =x\n", "Dockerfile parse error at line 2: LABEL names can not be blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_dockerfile(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const BuildError& e) {
      EXPECT_EQ(e.kind(), BuildError::Kind::DockerfileParse);
      // Only the message prefix is compared, so each case may pin just its start.
      EXPECT_EQ(std::string_view(e.what()).substr(0, c.message.size()), c.message);
    }
  }
  // A here-string of the shell is no heredoc.
  EXPECT_NO_THROW(parse_dockerfile("FROM scratch\nRUN cat <<< hi\n"));
}

// These faults are found after the grammar accepts the line, so they have the kind
// InvalidInstruction and an exact message that names the keyword. EXPOSE accepts one port in
// 0..65535: two ports, 70000 and -1 are refused. HEALTHCHECK checks its flags and durations, and
// requires a command after them.
TEST(ParseDockerfile, InvalidInstructions) {
  const struct {
    std::string_view line;
    std::string_view message;
  } cases[] = {
      {"COPY /only", "Invalid instruction 'COPY': COPY requires at least one source and a destination"},
      {"ADD app.pkg", "Invalid instruction 'ADD': ADD requires at least one source and a destination"},
      {"EXPOSE 80 443", "Invalid instruction 'EXPOSE': Invalid port number: 80 443"},
      {"EXPOSE 70000", "Invalid instruction 'EXPOSE': Invalid port number: 70000"},
      {"EXPOSE -1", "Invalid instruction 'EXPOSE': Invalid port number: -1"},
      {"SHELL /bin/bash", "Invalid instruction 'SHELL': SHELL requires a JSON array"},
      {"SHELL [\"a\", 1]", "Invalid instruction 'SHELL': SHELL requires a JSON array"},
      {"HEALTHCHECK CMD", "Invalid instruction 'HEALTHCHECK': HEALTHCHECK requires a command"},
      {"HEALTHCHECK --interval=30s", "Invalid instruction 'HEALTHCHECK': HEALTHCHECK requires a command"},
      {"HEALTHCHECK --interval=soon CMD true",
       "Invalid instruction 'HEALTHCHECK': Invalid duration for --interval: soon"},
      {"HEALTHCHECK --bogus=1 CMD true", "Invalid instruction 'HEALTHCHECK': Unknown flag: --bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      parse_dockerfile("FROM scratch\n" + std::string(c.line) + "\n");
      ADD_FAILURE() << "parsed";
    } catch (const BuildError& e) {
      EXPECT_EQ(e.kind(), BuildError::Kind::InvalidInstruction);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// An unknown keyword inside a stage logs a WARN and is dropped. The same keyword before any FROM
// is dropped silently. ONBUILD logs once and is dropped. Lower-case "foo" is reported as "FOO".
// Only the USER instruction survives.
TEST(ParseDockerfile, WarnsAboutWhatItDrops) {
  fx::clear_log();
  EXPECT_EQ(instructions_of("FOO before\nFROM scratch\nonbuild RUN x\nfoo bar\nUSER u\n"), "User(\"u\")\n");
  EXPECT_EQ(fx::logged("ONBUILD instruction parsing not fully implemented").size(), 1u);
  const auto unknown = fx::logged("Unknown Dockerfile instruction: FOO");
  ASSERT_EQ(unknown.size(), 1u);  // the one before FROM is dropped without a word
  EXPECT_EQ(unknown[0]["level"], "WARN");
  EXPECT_EQ(unknown[0]["target"], "builder::dockerfile::parser");
}

}  // namespace
}  // namespace orvane::builder
