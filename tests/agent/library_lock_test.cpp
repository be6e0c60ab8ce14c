// The process-wide lock around runc's create and start: a holder that fails abnormally leaves
// it poisoned, and every later start (and create) is refused. Its own executable, since the
// poison lasts for the rest of the process.

#include <gtest/gtest.h>

#include <stdexcept>

#include "library_steps.h"
#include "orvane/agent/create_runtime.h"
#include "orvane/core/async_runtime.h"
#include "temp_dir.h"

namespace orvane::agent {
namespace {

namespace asio = boost::asio;

asio::awaitable<int> refused() {
  throw AgentError::create_failed("a-1", "refused");
  co_return 0;
}
asio::awaitable<int> seven() { co_return 7; }
asio::awaitable<int> bug() {
  throw std::logic_error("bug");
  co_return 0;
}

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
  const auto locked = [&](asio::awaitable<int> step) {
    return rt.block_on(under_library_lock(&AgentError::create_failed, "a-1", std::move(step)));
  };
  EXPECT_THROW(locked(refused()), AgentError);
  EXPECT_EQ(locked(seven()), 7);

  EXPECT_THROW(locked(bug()), std::logic_error);
  try {
    rt.block_on(runtime->start_container({"web", 1}));
    ADD_FAILURE() << "no error";
  } catch (const AgentError& e) {
    EXPECT_STREQ(e.what(),
                 "Failed to start container 'web-1': failed to acquire container-library lock: poisoned lock: another "
                 "task failed inside");
  }
  EXPECT_THROW(locked(seven()), AgentError);
}

}  // namespace
}  // namespace orvane::agent
