// The process-wide lock around runc's create and start: a holder that fails abnormally leaves
// it poisoned, and every later start (and create) is refused. Its own executable, since the
// poison lasts for the rest of the process.

#include <gtest/gtest.h>

#include <stdexcept>

#include "blocking_steps.h"
#include "orvane/agent/create_runtime.h"
#include "orvane/core/async_runtime.h"
#include "temp_dir.h"

namespace orvane::agent {
namespace {

TEST(LibraryLock, AnAbnormalFailureInsidePoisonsItForGood) {
  registry::fixtures::TempDir dir;
  OciRuntimeConfig config;
  config.state_dir = dir.path() / "state";
  config.rootfs_dir = dir.path() / "rootfs";
  config.bundle_dir = dir.path() / "bundles";
  config.cache_dir = dir.path() / "cache";
  config.volume_dir = dir.path() / "volumes";
  core::AsyncRuntime rt(2);
  const std::shared_ptr<Runtime> runtime = rt.block_on(create_runtime(config, rt.blocking().get_executor()));

  // An AgentError is the step's own failure and leaves the lock usable.
  EXPECT_THROW(under_library_lock(&AgentError::create_failed, "a-1",
                                  []() -> int { throw AgentError::create_failed("a-1", "refused"); }),
               AgentError);
  EXPECT_EQ(under_library_lock(&AgentError::create_failed, "a-1", [] { return 7; }), 7);

  EXPECT_THROW(under_library_lock(&AgentError::create_failed, "a-1", []() -> int { throw std::logic_error("bug"); }),
               std::logic_error);
  try {
    rt.block_on(runtime->start_container({"web", 1}));
    ADD_FAILURE() << "no error";
  } catch (const AgentError& e) {
    EXPECT_STREQ(e.what(),
                 "Failed to start container 'web-1': failed to acquire container-library lock: poisoned lock: another "
                 "task failed inside");
  }
  EXPECT_THROW(under_library_lock(&AgentError::create_failed, "a-1", [] { return 7; }), AgentError);
}

}  // namespace
}  // namespace orvane::agent
