// The build pipeline's buildah commands, events and clean-up, with a stand-in buildah that
// records every command it is given (the real one runs in the command's end-to-end tests).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvane/builder/build_error.h"
#include "orvane/builder/image_builder.h"
#include "orvane/core/async_runtime.h"
#include "temp_dir.h"

namespace orvane::builder {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(context());
    fake_buildah("");
  }
  fs::path context() const { return dir_.path() / "ctx"; }
  // The expected paths use the canonical form of the context, matching what the builder writes
  // into its copy commands.
  std::string ctx() const { return fs::canonical(context()).string(); }
  void dockerfile(std::string_view text) { std::ofstream(context() / "Dockerfile") << text; }

  // Records each command as one line of blank-separated arguments. "from" answers ctr<line>,
  // "commit" id-<image>; a command that matches the shell pattern `fail_when` fails with "boom".
  void fake_buildah(std::string_view fail_when) {
    // Each call appends its arguments to the log before answering. The placeholder "__never__"
    // keeps the failure case from matching any ordinary command. A container is named after the
    // number of log lines at its "from": the fourth command yields ctr4. "commit" prints "id-"
    // followed by its last argument. "run" writes one line to each stream.
    std::ofstream(buildah()) << "#!/bin/sh\nlog='" << log().string() << "'\necho \"$*\" >> \"$log\"\n"
                             << "case \"$*\" in " << (fail_when.empty() ? "__never__" : fail_when)
                             << ") echo boom >&2; exit 2;; esac\n"
                             << "case \"$1\" in\n"
                             << "  from) echo \"ctr$(wc -l < \"$log\")\";;\n"
                             << "  commit) for last; do :; done; echo \"id-$last\";;\n"
                             << "  run) echo \"ran $*\"; echo \"warning\" >&2;;\n"
                             << "esac\n";
    fs::permissions(buildah(), fs::perms::owner_all);
  }
  fs::path buildah() const { return dir_.path() / "buildah"; }
  fs::path log() const { return dir_.path() / "log"; }

  // Reads the log back, one command per line. A missing log gives no lines.
  Lines commands() const {
    Lines lines;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Each builder gets a fresh channel. Replacing `receiver_` makes `events()` read only this
  // build's events. The sender moves into the builder, so the channel disconnects once the build
  // has finished with it.
  ImageBuilder builder() {
    ImageBuilder b(context(), BuildahExecutor{buildah(), {}});
    auto [sender, receiver] = event_channel();
    b.with_events(std::move(sender));
    receiver_.emplace(std::move(receiver));
    return b;
  }
  BuiltImage build(ImageBuilder b) { return runtime_.block_on(ImageBuilder::build(std::move(b))); }
  // Returns the BuildError a failing build throws. A build that succeeds throws `runtime_error`,
  // so the test fails.
  BuildError build_error(ImageBuilder b) {
    try {
      build(std::move(b));
    } catch (const BuildError& e) {
      return e;
    }
    throw std::runtime_error("the build did not fail");
  }

  // The events the build sent, in short.
  Lines events() {
    Lines out;
    // Drains what is queued without waiting. `try_receive` gives `nullopt` once nothing is left.
    while (std::optional<BuildEvent> event = receiver_->try_receive()) {
      std::visit(
          [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            std::ostringstream s;
            if constexpr (std::is_same_v<T, StageStarted>) s << "stage " << e.index << " " << e.base_image;
            if constexpr (std::is_same_v<T, InstructionStarted>) s << "start " << e.stage << "." << e.index;
            if constexpr (std::is_same_v<T, Output>) s << (e.is_stderr ? "err " : "out ") << e.line;
            if constexpr (std::is_same_v<T, InstructionComplete>) s << "done " << e.stage << "." << e.index;
            if constexpr (std::is_same_v<T, StageComplete>) s << "stage done " << e.index;
            if constexpr (std::is_same_v<T, BuildComplete>) s << "complete " << e.image_id;
            if constexpr (std::is_same_v<T, BuildFailed>) s << "failed " << e.error;
            out.push_back(s.str());
          },
          *event);
    }
    // Disconnection shows the builder dropped its sender, so no further events could still arrive.
    EXPECT_TRUE(receiver_->disconnected());
    return out;
  }

  orvane::testing::TempDir dir_;
  core::AsyncRuntime runtime_{2};
  std::optional<EventReceiver> receiver_;
};

// ENV, LABEL and WORKDIR go to buildah as one config command, yet each keeps its own start and
// done events. `instruction_count` counts the four instructions, not the commands. "alpine" gets
// the "latest" tag. The first tag is committed, the second is added with "tag", and the container
// is removed last.
TEST_F(Pipeline, OneStage) {
  dockerfile("FROM alpine\nRUN echo hi\nENV A=1\nLABEL x=y\nWORKDIR /w\n");
  ImageBuilder b = builder();
  b.tag("app:1").tag("app:2");
  const BuiltImage built = build(std::move(b));
  EXPECT_EQ(built.image_id, "id-app:1");
  EXPECT_EQ(built.tags, (Lines{"app:1", "app:2"}));
  EXPECT_EQ(built.instruction_count, 4u);
  EXPECT_EQ(commands(), (Lines{"from alpine:latest", "run ctr1 -- /bin/sh -c echo hi",
                               "config --env A=1 --label x=y --workingdir /w ctr1", "commit ctr1 app:1",
                               "tag id-app:1 app:2", "rm ctr1"}));
  // The two pipes are read in no set order, so the step's output lines are compared sorted.
  Lines seen = events();
  ASSERT_GE(seen.size(), 4u);
  // Only positions 2 and 3 hold the step's output, and sorting puts "err" before "out".
  std::sort(seen.begin() + 2, seen.begin() + 4);
  EXPECT_EQ(seen, (Lines{"stage 0 alpine", "start 0.0", "err warning", "out ran run ctr1 -- /bin/sh -c echo hi",
                             "done 0.0", "start 0.1", "done 0.1", "start 0.2", "done 0.2", "start 0.3", "done 0.3",
                             "stage done 0", "complete id-app:1"}));
}

// "builder" is committed because "test" is built FROM it. "test" is not, so COPY `--from=test`
// reads container ctr4. `--from=0` is stage index 0, which resolves to the committed image.
// "busybox:1" names no stage and is passed on as written. With no tag, the final image gets a
// generated name; `substr(3)` drops "id-". One rm removes all containers, and rmi removes the
// stage images.
TEST_F(Pipeline, StagesBuildOnEachOther) {
  dockerfile(
      "FROM scratch AS builder\nRUN make\nFROM builder AS test\nRUN check\nFROM scratch\n"
      "COPY --from=test /out /out\nCOPY --from=0 /a /a\nCOPY --from=busybox:1 /bin/sh /sh\n");
  const BuiltImage built = build(builder());
  EXPECT_EQ(built.image_id.substr(0, 16), "id-orvane-build:");
  EXPECT_TRUE(built.tags.empty());
  // Only a stage that another is built FROM is committed, and then used by the id the commit
  // printed; COPY --from reads the others' containers.
  EXPECT_EQ(commands(), (Lines{"from scratch", "run ctr1 -- /bin/sh -c make", "commit ctr1 orvane-build-stage-builder",
                               "from id-orvane-build-stage-builder", "run ctr4 -- /bin/sh -c check", "from scratch",
                               "copy --from ctr4 ctr6 /out /out", "copy --from id-orvane-build-stage-builder ctr6 /a /a",
                               "copy --from busybox:1 ctr6 /bin/sh /sh", "commit ctr6 " + built.image_id.substr(3),
                               "rm ctr1 ctr4 ctr6", "rmi id-orvane-build-stage-builder"}));
}

// Image names are lower case and stage names need not be.
TEST_F(Pipeline, StageImageNames) {
  // Names are lower-cased, and single dots and underscores as well as runs of hyphens are kept. A
  // name ending in a separator, or with doubled dots, falls back to the stage index, giving "0".
  const struct {
    std::string stage;
    std::string image;
  } cases[] = {{"Builder", "orvane-build-stage-builder"},
               {"x.y_z__w--v", "orvane-build-stage-x.y_z__w--v"},
               {"a-", "orvane-build-stage-0"},
               {"a..b", "orvane-build-stage-0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    // The log is removed so each case's container numbers start again at ctr1.
    fs::remove(log());
    dockerfile("FROM scratch AS " + c.stage + "\nFROM " + c.stage + "\n");
    build(builder());
    const Lines all = commands();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[1], "commit ctr1 " + c.image);
    EXPECT_EQ(all[2], "from id-" + c.image);
    EXPECT_EQ(all.back(), "rmi id-" + c.image);
  }
}

// The build argument V=2 overrides the default. It is substituted into the COPY destination and
// passed to RUN as `--env`. COPY sources become absolute paths inside the context, and
// `.dockerignore` is passed as the ignore file. The exec form ["x"] becomes "-- x".
TEST_F(Pipeline, SourcesComeFromTheContextWhereverTheBuildRuns) {
  std::ofstream(context() / "a.txt") << "a";
  std::ofstream(context() / ".dockerignore") << "*.secret\n";
  dockerfile("FROM scratch\nARG V=1\nCOPY a.txt /a-$V\nRUN [\"x\"]\n");
  ImageBuilder b = builder();
  b.build_args({{"V", "2"}});
  build(std::move(b));
  EXPECT_EQ(commands().at(1),
            "copy --contextdir " + ctx() + " --ignorefile " + ctx() + "/.dockerignore ctr1 " + ctx() + "/a.txt /a-2");
  EXPECT_EQ(commands().at(2), "run --env V=2 ctr1 -- x");
}

TEST_F(Pipeline, AFailingRunRemovesEverythingTheBuildMade) {
  // Only a run command containing "false" fails.
  fake_buildah("run*false*");
  dockerfile("FROM scratch AS a\nRUN ok\nFROM a\nRUN true\nFROM scratch\nRUN false\nRUN never\n");
  const BuildError e = build_error(builder());
  EXPECT_EQ(e.kind(), BuildError::Kind::RunFailed);
  EXPECT_STREQ(e.what(), "RUN command failed with exit code 2: false");
  // The final stage has index 2 and stops at "RUN false", so "RUN never" is not run. All three
  // containers go in one rm, and the committed stage image goes with rmi.
  EXPECT_EQ(commands(), (Lines{"from scratch", "run ctr1 -- /bin/sh -c ok", "commit ctr1 orvane-build-stage-a",
                               "from id-orvane-build-stage-a", "run ctr4 -- /bin/sh -c true", "from scratch",
                               "run ctr6 -- /bin/sh -c false", "rm ctr1 ctr4 ctr6", "rmi id-orvane-build-stage-a"}));
  const Lines sent = events();
  // The failed event carries the whole stderr, newline included, after the stderr line itself.
  EXPECT_EQ(Lines(sent.end() - 3, sent.end()), (Lines{"start 2.0", "err boom", "failed boom\n"}));
}

// Only an instruction command that fails sends BuildFailed; the stream of the others just ends.
TEST_F(Pipeline, OtherFailuresRemoveWhatWasMadeToo) {
  // Failing the third command, the "from" of the second stage, leaves only ctr1 to remove.
  // "commit*ctr3*" matches only the final commit, tagged "app". Only the COPY, an instruction
  // command, sends BuildFailed. A failing rm still yields the built image.
  const struct {
    std::string_view fail_when;
    std::string_view message;
    Lines after;
    bool failed_event;
  } cases[] = {
      {"from*stage-a*",
       "Buildah execution failed: buildah from id-orvane-build-stage-a (exit code 2): boom\n",
       {"rm ctr1", "rmi id-orvane-build-stage-a"},
       false},
      {"commit*ctr3*",
       "Buildah execution failed: buildah commit ctr3 app (exit code 2): boom\n",
       {"rm ctr1 ctr3", "rmi id-orvane-build-stage-a"},
       false},
      {"copy*",
       "Buildah execution failed: buildah copy --from id-orvane-build-stage-a ctr3 /x /x (exit code 2): boom\n",
       {"rm ctr1 ctr3", "rmi id-orvane-build-stage-a"},
       true},
      {"rm*", "", {}, false},  // a failing removal is no failure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_when);
    fs::remove(log());
    fake_buildah(c.fail_when);
    dockerfile("FROM scratch AS a\nFROM a\nCOPY --from=a /x /x\n");
    ImageBuilder b = builder();
    b.tag("app");
    if (c.message.empty()) {
      EXPECT_EQ(build(std::move(b)).image_id, "id-app");
      continue;
    }
    EXPECT_EQ(build_error(std::move(b)).what(), c.message);
    const Lines all = commands();
    // Only the tail of the log is compared: the clean-up commands that follow the failure.
    EXPECT_EQ(Lines(all.end() - static_cast<long>(c.after.size()), all.end()), c.after);
    const Lines sent = events();
    EXPECT_EQ(sent.back() == "failed boom\n", c.failed_event);
  }
}

// Settings go to buildah together, but before the next step that runs something starts.
TEST_F(Pipeline, AFailingSettingEndsTheBuildBeforeTheNextStepStarts) {
  // ENV and USER are merged into one config command, sent before RUN starts. Their start and done
  // events come before the command runs, so the failure's stderr and BuildFailed follow them, and
  // RUN never starts.
  fake_buildah("config*");
  dockerfile("FROM scratch\nENV A=1\nUSER u\nRUN x\n");
  const BuildError e = build_error(builder());
  EXPECT_EQ(e.kind(), BuildError::Kind::BuildahExecution);
  EXPECT_EQ(commands(), (Lines{"from scratch", "config --env A=1 --user u ctr1", "rm ctr1"}));
  EXPECT_EQ(events(), (Lines{"stage 0 scratch", "start 0.0", "done 0.0", "start 0.1", "done 0.1", "err boom",
                             "failed boom\n"}));
}

// Each failure must come before any buildah command runs and before any event is sent. An ARG-only
// file has no stages, an unknown target is refused, "../x" escapes the context, and a heredoc
// fails parsing. With no Dockerfile, the kind is ContextRead.
TEST_F(Pipeline, FailuresBeforeAnyCommand) {
  const struct {
    std::string_view dockerfile;
    std::optional<std::string> target;
    BuildError::Kind kind;
    std::string_view message;
  } cases[] = {
      {"ARG X=1\n", std::nullopt, BuildError::Kind::InvalidInstruction,
       "Invalid instruction 'build': No stages to build"},
      {"FROM a AS one\nFROM b\n", "x", BuildError::Kind::StageNotFound, "Stage 'x' not found in Dockerfile"},
      {"FROM a\nCOPY ../x /x\n", std::nullopt, BuildError::Kind::PathEscape,
       "Path escape attempt: '../x' escapes build context"},
      {"FROM a\nRUN <<EOF\n", std::nullopt, BuildError::Kind::DockerfileParse, "Dockerfile parse error at line 2: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dockerfile);
    dockerfile(c.dockerfile);
    ImageBuilder b = builder();
    if (c.target) b.target(*c.target);
    const BuildError e = build_error(std::move(b));
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(std::string_view(e.what()).substr(0, c.message.size()), c.message);
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(events().empty());
  }
  fs::remove(context() / "Dockerfile");
  EXPECT_EQ(build_error(builder()).kind(), BuildError::Kind::ContextRead);
}

// A target is a stage name or an index, and "+1" reads as 1. Every stage up to the target is
// built, so counting "from" lines gives 1, 2, 2 and 3.
TEST_F(Pipeline, TargetsByNameOrNumber) {
  const struct {
    std::string target;
    std::size_t stages;
  } cases[] = {{"0", 1}, {"+1", 2}, {"two", 2}, {"2", 3}};
  for (const auto& c : cases) {
    fs::remove(log());
    dockerfile("FROM scratch\nFROM scratch AS two\nFROM scratch\n");
    ImageBuilder b = builder();
    b.target(c.target);
    build(std::move(b));
    const Lines all = commands();
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("from "); })),
              c.stages)
        << c.target;
  }
}

// With a runtime template set, the commands follow the template. The first stage installs
// production dependencies. The second copies `node_modules` from container ctr1, copies the whole
// context, and sets env, user and cmd in one config command, with `${NODE_ENV}` passed literally.
// No stage image is committed, so only the two containers are removed.
TEST_F(Pipeline, ATemplateBuildsFromTheContext) {
  std::ofstream(context() / "package.json") << "{}";
  ImageBuilder b = builder();
  b.runtime(RuntimeTemplate::Node20).tag("web");
  build(std::move(b));
  EXPECT_EQ(commands(),
            (Lines{"from node:20-alpine", "config --workingdir /app ctr1", "copy ctr1 " + ctx() + "/package*.json ./",
                   "run ctr1 -- /bin/sh -c npm ci --only=production && npm cache clean --force", "from node:20-alpine",
                   "config --workingdir /app ctr5", "copy --from ctr1 ctr5 /app/node_modules ./node_modules",
                   "copy ctr5 " + ctx() + " .",
                   "config --env NODE_ENV=${NODE_ENV} --user node --cmd [\"node\", \"index.js\"] ctr5",
                   "commit ctr5 web", "rm ctr1 ctr5"}));
}

}  // namespace
}  // namespace orvane::builder
