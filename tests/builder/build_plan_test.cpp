// What a build resolves before its first buildah call: variables and build arguments, sources
// taken from the build context (and never from outside it), .dockerignore.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "build_plan.h"
#include "dockerignore.h"
#include "log_capture.h"
#include "orvane/builder/build_error.h"
#include "temp_dir.h"
#include "variables.h"

namespace orvane::builder {
namespace {

namespace fs = std::filesystem;
namespace fx = orvane::registry::fixtures;

// Cases walk through shell-style word resolution: single quotes keep their text literal, double
// quotes still expand, the escape character protects the next character, and ${name:-x}, ${name-x}
// and ${name:+x} follow shell meaning, where the colon forms treat an empty value like an unset
// one.
TEST(ResolveWord, QuotesEscapesAndReferences) {
  // The lookup knows only A and EMPTY; every other name, B included, is unset.
  const VariableLookup lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "A") return "apple";
    if (name == "EMPTY") return "";
    return std::nullopt;
  };
  const struct {
    std::string_view text;
    std::string_view resolved;
  } cases[] = {
      {"$A", "apple"},
      {"${A}s", "apples"},
      {"x$A-$B.y", "xapple-.y"},
      {"'$A'", "$A"},
      {"\"$A b\"", "apple b"},
      {"\\$A", "$A"},
      {"\"\\$A \\\" \\x\"", "$A \" \\x"},
      {"${B:-fall back}", "fall back"},
      {"${EMPTY:-x}", "x"},
      {"${EMPTY-x}", ""},
      {"${A:+set}", "set"},
      {"${B:+set}", ""},
      {"${B:-${A}}", "apple"},
      {"a$", "a$"},
      {"$1", "$1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // With WhenUnset::Empty an unset reference becomes nothing, as $B does in "x$A-$B.y", giving
    // "xapple-.y"; a lone trailing $ and a positional $1 stay as written.
    EXPECT_EQ(resolve_word(c.text, '\\', lookup, WhenUnset::Empty), c.resolved);
  }
  // KeepReference leaves an unset reference in its original spelling, braces included, so it
  // survives for a later expansion.
  EXPECT_EQ(resolve_word("/x:$PATH:${HOME}", '\\', lookup, WhenUnset::KeepReference), "/x:$PATH:${HOME}");
  // The escape character is a parameter: with a backtick, "`$A" gives a literal "$A".
  EXPECT_EQ(resolve_word("`$A", '`', lookup, WhenUnset::Empty), "$A");
  // Unclosed braces or quotes, a non-name inside braces, an unknown operator after the colon, and
  // ${name:?msg} on an unset name all throw BuildError.
  for (std::string_view bad : {"${A", "${1}", "${A:x}", "'open", "\"open", "${B:?must be given}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(resolve_word(bad, '\\', lookup, WhenUnset::Empty), BuildError);
  }
  try {
    // The :? form puts the variable's name and its message into the error text, under the
    // VariableExpansion kind.
    resolve_word("${B:?must be given}", '\\', lookup, WhenUnset::Empty);
  } catch (const BuildError& e) {
    EXPECT_EQ(e.kind(), BuildError::Kind::VariableExpansion);
    EXPECT_STREQ(e.what(), "Variable expansion failed: B: must be given");
  }
}

// Comment lines and blank lines are skipped, a ! line re-includes, and when several rules match a
// path the last one wins, so keep.log is kept despite *.log.
TEST(IgnoreRules, LastMatchingRuleDecides) {
  const IgnoreRules rules =
      IgnoreRules::parse("# comment\n*.log\n!keep.log\nsecrets/\n/tmp/**\n**/cache\nb?d.txt\n[0-9]*.bin\n  \n");
  const struct {
    std::string_view path;
    bool ignored;
  } cases[] = {
      {"app.log", true}, {"keep.log", false}, {"sub/app.log", false}, {"secrets", true},     {"secrets/key", true},
      {"tmp/a/b", true}, {"tmp", false},      {"cache", true},        {"a/b/cache/x", true}, {"bad.txt", true},
      {"bd.txt", false}, {"7.bin", true},     {"x7.bin", false},      {"src/main.c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules.ignored(c.path), c.ignored) << c.path;
}

// Each test gets a fresh build context named ctx inside a temporary directory, so files and
// symlinks can be placed both in the context and beside it.
class Plan : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(context()); }
  fs::path context() const { return dir_.path() / "ctx"; }
  void write(const fs::path& relative, std::string_view text = "x") {
    // Parent directories are created first so nested relative paths can be written in one call.
    fs::create_directories((context() / relative).parent_path());
    std::ofstream(context() / relative) << text;
  }
  // Parses the Dockerfile text and plans every one of its stages against the fixture's context
  // with the given build arguments.
  std::vector<PlannedStage> plan(std::string_view dockerfile, const BuildArgs& args = {}) {
    const Dockerfile d = parse_dockerfile(dockerfile);
    return plan_stages(d, d.stages, args, context());
  }
  // Planned sources are absolute paths under the canonical context, so expectations compare
  // against this form, which differs from context() wherever the temporary directory sits behind a
  // symlink.
  fs::path real_context() const { return fs::canonical(context()); }

  orvane::testing::TempDir dir_;
};

// A global ARG before FROM feeds FROM; inside the stage, ARG TAG without a value picks up the
// global default 3.19, VERSION is overridden by the build argument 2, and an argument declared by
// no ARG is logged once by name instead of failing the build.
TEST_F(Plan, BuildArgumentsReachRunStepsAndTheInstructionsThatTakeThem) {
  fx::clear_log();
  write("app-2/file");
  const std::vector<PlannedStage> stages = plan(
      "ARG BASE=alpine\nARG TAG=3.19\nFROM ${BASE}:$TAG AS build\nARG TAG\nARG VERSION=1\nARG UNSET\n"
      "ENV APP=app-$VERSION DIR=\"/srv/$VERSION\"\nWORKDIR $DIR\nLABEL v=$VERSION \"x y\"='$VERSION'\n"
      "COPY ${APP}/file /dst/$UNSET\nUSER ${USER:-nobody}\nENV PATH=/opt:$PATH\nRUN echo $VERSION\n"
      "FROM build\nRUN echo $APP\n",
      {{"VERSION", "2"}, {"NOT_DECLARED", "x"}});
  ASSERT_EQ(stages.size(), 2u);
  const auto& base = std::get<RegistryImage>(stages[0].base);
  EXPECT_EQ(base.image, "alpine");
  EXPECT_EQ(base.tag, "3.19");
  const auto resolved = [&](std::size_t stage, std::size_t i) {
    return instruction_text(stages[stage].instructions[i].resolved);
  };
  // ENV values expand build arguments, so APP becomes app-2 and the quoted DIR becomes /srv/2.
  EXPECT_EQ(resolved(0, 3), R"(Env(EnvInstruction { vars: {"APP": "app-2", "DIR": "/srv/2"} }))");
  EXPECT_EQ(resolved(0, 4), R"(Workdir("/srv/2"))");
  // A single-quoted label value stays literal, and a quoted key may hold a space.
  EXPECT_EQ(resolved(0, 5), R"(Label({"v": "2", "x y": "$VERSION"}))");
  EXPECT_EQ(std::get<CopyInstruction>(stages[0].instructions[6].resolved).sources,
            std::vector<std::string>{(real_context() / "app-2/file").string()});
  // UNSET is declared without a value and not passed, so it expands to nothing in the destination.
  EXPECT_EQ(std::get<CopyInstruction>(stages[0].instructions[6].resolved).destination, "/dst/");
  // ${USER:-nobody} falls back because USER is neither an ARG nor an ENV in this stage.
  EXPECT_EQ(resolved(0, 7), R"(User("nobody"))");
  // What the Dockerfile does not set is the image's to fill in (buildah expands it).
  EXPECT_EQ(resolved(0, 8), R"(Env(EnvInstruction { vars: {"PATH": "/opt:$PATH"} }))");
  // RUN receives the declared arguments that have a value as NAME=value entries; UNSET and
  // NOT_DECLARED are absent, and the command text keeps $VERSION for the shell to expand at run
  // time.
  EXPECT_EQ(stages[0].instructions[9].options.run_env, (std::vector<std::string>{"TAG=3.19", "VERSION=2"}));
  EXPECT_EQ(stages[0].instructions[9].text,
            R"(Run(RunInstruction { command: Shell("echo $VERSION"), mounts: [], network: None, security: None }))");
  // ARG scope ends with the stage; ENV comes along with a stage used as a base.
  EXPECT_TRUE(std::holds_alternative<StageImage>(stages[1].base));
  EXPECT_TRUE(stages[0].base_of_later);
  EXPECT_TRUE(stages[1].instructions[0].options.run_env.empty());
  // The undeclared argument yields exactly one log record, whose fields carry its name.
  EXPECT_EQ(fx::logged("Build argument is not declared by any ARG").size(), 1u);
  EXPECT_EQ(fx::logged("Build argument is not declared by any ARG")[0]["fields"]["arg"], "NOT_DECLARED");
}

TEST_F(Plan, AnEnvShadowsTheBuildArgumentOfItsName) {
  const auto stages = plan("FROM scratch\nARG X=arg\nENV X=env\nRUN echo $X\n");
  // Once an ENV sets the same name as an ARG, the argument is dropped from the RUN environment, so
  // the command sees the ENV value.
  EXPECT_TRUE(stages[0].instructions[2].options.run_env.empty());
}

// Each source in the loop leaves the context by a parent step, an absolute path, or a symlink
// whose target lies outside, whether it is named directly, matched by a glob, or is a directory
// link itself; every one must fail as PathEscape with the source as written in the message.
TEST_F(Plan, SourcesComeFromTheContextOnly) {
  write("app/main.c");
  write("data.txt");
  fs::create_directories(dir_.path() / "outside");
  std::ofstream(dir_.path() / "outside" / "secret") << "s";
  fs::create_symlink(dir_.path() / "outside", context() / "link-out");
  fs::create_symlink(dir_.path() / "outside" / "secret", context() / "file-link-out");
  // link-in is a relative symlink that stays inside the context, so paths through it are accepted.
  fs::create_symlink("app", context() / "link-in");
  for (std::string_view source : {"../outside/secret", "/etc/passwd", "app/../../outside", "link-out/secret",
                                  "file-link-out", "file-*-out", "link-out"}) {
    SCOPED_TRACE(source);
    try {
      plan("FROM scratch\nCOPY " + std::string(source) + " /dst\n");
      ADD_FAILURE() << "planned";
    } catch (const BuildError& e) {
      EXPECT_EQ(e.kind(), BuildError::Kind::PathEscape);
      EXPECT_EQ(e.what(), "Path escape attempt: '" + std::string(source) + "' escapes build context");
    }
  }
  // "." is the context root, a trailing slash is kept, a glob stays unexpanded under the root, a
  // URL in ADD passes through unchanged, and a --from source refers to another stage or image and
  // is not mapped into the context.
  const auto stages = plan(
      "FROM scratch\nCOPY . ./app/ link-in/main.c *.txt /dst/\nADD https://example.com/x.tgz app /opt/\n"
      "COPY --from=other /etc/passwd /x\n");
  const fs::path root = real_context();
  EXPECT_EQ(std::get<CopyInstruction>(stages[0].instructions[0].resolved).sources,
            (std::vector<std::string>{root.string(), (root / "app/").string(), (root / "link-in/main.c").string(),
                                      (root / "*.txt").string()}));
  EXPECT_EQ(std::get<AddInstruction>(stages[0].instructions[1].resolved).sources,
            (std::vector<std::string>{"https://example.com/x.tgz", (root / "app").string()}));
  EXPECT_EQ(std::get<CopyInstruction>(stages[0].instructions[2].resolved).sources,
            std::vector<std::string>{"/etc/passwd"});
  // With no .dockerignore in the context, no ignore options are attached.
  EXPECT_FALSE(stages[0].instructions[0].options.ignore);
}

// A source named explicitly and excluded by .dockerignore is refused at planning, with the path as
// written; sources that pass still carry the ignore file and context directory in their options,
// so buildah applies the rules to whatever it copies from a directory such as ".".
TEST_F(Plan, DockerignoreRefusesNamedSourcesAndGoesToBuildah) {
  write(".dockerignore", "*.env\n!public.env\n");
  write("secret.env");
  write("public.env");
  try {
    plan("FROM scratch\nCOPY ./secret.env /x\n");
    ADD_FAILURE() << "planned";
  } catch (const BuildError& e) {
    EXPECT_EQ(e.kind(), BuildError::Kind::FileIgnored);
    EXPECT_STREQ(e.what(), "File './secret.env' is ignored by .dockerignore");
  }
  const auto stages = plan("FROM scratch\nCOPY public.env . /x/\n");
  const auto& ignore = stages[0].instructions[0].options.ignore;
  ASSERT_TRUE(ignore);
  EXPECT_EQ(ignore->context_dir, real_context().string());
  EXPECT_EQ(ignore->path, (real_context() / ".dockerignore").string());
}

}  // namespace
}  // namespace orvane::builder
