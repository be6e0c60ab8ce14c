// The texts of the builder's error kinds, their causes, and the events channel.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <filesystem>
#include <system_error>
#include <thread>

#include "orvane/builder/build_error.h"
#include "orvane/builder/build_event.h"
#include "orvane/core/async_runtime.h"

namespace orvane::builder {
namespace {

TEST(BuildError, Texts) {
  using Kind = BuildError::Kind;
  const struct {
    BuildError error;
    std::string_view text;
  } cases[] = {
      {BuildError::buildah_execution("buildah run c1 -- /bin/sh -c false", 1, "boom"),
       "Buildah execution failed: buildah run c1 -- /bin/sh -c false (exit code 1): boom"},
      {BuildError(Kind::StageNotFound, "prod"), "Stage 'prod' not found in Dockerfile"},
      {BuildError::context_too_large(10, 5), "Build context too large: 10 bytes (max: 5 bytes)"},
      {BuildError::circular_dependency({"a", "b\"c"}),
       "Circular dependency detected in multi-stage build: [\"a\", \"b\\\"c\"]"},
      {BuildError::dockerfile_parse("bad", 7), "Dockerfile parse error at line 7: bad"},
      {BuildError::context_read(std::filesystem::path("bad\xff"), "gone"),
       "Failed to read build context at 'bad\xef\xbf\xbd': gone"},
      {BuildError::path_escape("../x"), "Path escape attempt: '../x' escapes build context"},
      {BuildError::file_ignored("secret.env"), "File 'secret.env' is ignored by .dockerignore"},
      {BuildError::run_failed("make", 2), "RUN command failed with exit code 2: make"},
      {BuildError::invalid_instruction("build", "No stages to build"),
       "Invalid instruction 'build': No stages to build"},
      {BuildError(Kind::BuildahNotFound, "x"), "Buildah not found: x"},
      {BuildError(Kind::VariableExpansion, "x"), "Variable expansion failed: x"},
      // What a build step printed cannot drive the terminal the error is shown on.
      {BuildError::buildah_execution("c", 1, "line one\n\x1b[2Jcleared\r\x9b"),
       "Buildah execution failed: c (exit code 1): line one\n\\u{1b}[2Jcleared\\r\xef\xbf\xbd"},
      {BuildError::buildah_execution("c", 1,
                                     "\xc2\x9b"
                                     "csi"),
       "Buildah execution failed: c (exit code 1): \\u{9b}csi"},
  };
  // The const char* from what() is compared as a string_view, so the whole text is checked, not
  // the pointer.
  for (const auto& c : cases) EXPECT_EQ(c.error.what(), c.text);
}

// throw_with_cause throws the BuildError with the error code attached as its nested cause; the
// message keeps the IoError prefix while the cause can still be rethrown as a std::system_error.
TEST(BuildError, IoErrorsAreTheirCause) {
  try {
    throw_with_cause(BuildError(BuildError::Kind::IoError, "No such file or directory (os error 2)"),
                     std::error_code(ENOENT, std::system_category()));
  } catch (const BuildError& e) {
    EXPECT_EQ(e.kind(), BuildError::Kind::IoError);
    EXPECT_STREQ(e.what(), "IO error: No such file or directory (os error 2)");
    // The cause is reached through std::nested_exception, so the thrown object must derive from it
    // as well as from BuildError; a null here means the cause was lost.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
    ASSERT_NE(nested, nullptr);
    try {
      // A cause that is not a std::system_error escapes this catch, and the test fails with an
      // uncaught exception.
      nested->rethrow_nested();
    } catch (const std::system_error& cause) {
      EXPECT_EQ(cause.code().value(), ENOENT);
    }
  }
}

// Only a prefix of what() is compared because the system's reason text may carry more after it; a
// missing file and a directory must both come back as ContextRead with the path quoted.
TEST(ReadBuildFile, FailsWithTheContextAndTheCause) {
  const struct {
    const char* path;
    std::string_view text;
  } cases[] = {{"/nonexistent/Dockerfile", "Failed to read build context at '/nonexistent/Dockerfile': No such file"},
               {"/", "Failed to read build context at '/': Is a directory"}};
  for (const auto& c : cases) {
    try {
      read_build_file(c.path);
      // Reaching this line means read_build_file returned instead of throwing.
      ADD_FAILURE() << c.path;
    } catch (const BuildError& e) {
      EXPECT_EQ(e.kind(), BuildError::Kind::ContextRead);
      EXPECT_EQ(std::string_view(e.what()).substr(0, c.text.size()), c.text);
    }
  }
}

// The channel between the build task and the display.
class EventChannel : public ::testing::Test {
 protected:
  // block_on runs the receiver's awaitable on the runtime and waits for it; an empty optional
  // means the channel is closed and drained.
  std::optional<BuildEvent> receive(EventReceiver& receiver) { return runtime_.block_on(receiver.receive()); }
  core::AsyncRuntime runtime_{2};
};

// The channel stays open while any sender copy lives: both copies send, then leave the scope, and
// only then is the receiver disconnected, yet the two queued events still arrive in send order
// before receive returns empty.
TEST_F(EventChannel, DeliversInOrderThenDisconnectsWhenTheLastSenderGoes) {
  auto [sender, receiver] = event_channel();
  {
    const EventSender copy = sender;
    copy.send(StageStarted{0, "a", "scratch"});
    sender.send(StageComplete{0});
    // Moving out of the original leaves gone as the last live sender, which closes the channel as
    // the block ends.
    EventSender gone = std::move(sender);
  }
  // disconnected() is already true while events remain queued, so it reports that the senders are
  // gone, not that the queue is empty.
  EXPECT_TRUE(receiver.disconnected());
  EXPECT_EQ(std::get<StageStarted>(*receive(receiver)).name, "a");
  EXPECT_TRUE(std::holds_alternative<StageComplete>(*receive(receiver)));
  // Once the queue is drained, both the awaiting and the non-blocking receive report nothing.
  EXPECT_FALSE(receive(receiver));
  EXPECT_FALSE(receiver.try_receive());
}

TEST_F(EventChannel, AWaitingReceiverWakesForAnEventFromAnotherThread) {
  auto [sender, receiver] = event_channel();
  // The sender is moved into the thread's lambda, so the last sender goes with the thread and the
  // second receive ends empty.
  std::thread later([s = std::move(sender)] { s.send(BuildComplete{"id"}); });
  EXPECT_EQ(std::get<BuildComplete>(*receive(receiver)).image_id, "id");
  later.join();
  EXPECT_FALSE(receive(receiver));
}

TEST_F(EventChannel, SendsAfterTheReceiverIsGoneAreDropped) {
  auto [sender, receiver] = event_channel();
  { EventReceiver gone = std::move(receiver); }
  // With the receiver destroyed, the send must neither throw nor block.
  sender.send(Output{"line", false});  // nothing to see, nothing breaks
}

}  // namespace
}  // namespace orvane::builder
