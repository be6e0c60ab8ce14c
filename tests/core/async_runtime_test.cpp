#include "orvane/core/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>

namespace orvane::core {
namespace {

using namespace std::chrono_literals;

// A blocking step that hangs past the drain limit does not keep shutdown(), and so the process.
TEST(AsyncRuntime, ShutdownWaitsForTheBlockingPoolOnlyUpToItsLimit) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    AsyncRuntime runtime(1);
    boost::asio::post(runtime.blocking(), [finished] {
      std::this_thread::sleep_for(AsyncRuntime::kBlockingDrainLimit + 3s);
      *finished = true;
    });
    runtime.shutdown();
  }
  EXPECT_FALSE(*finished);
}

TEST(AsyncRuntime, ShutdownLetsShortBlockingWorkFinish) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  AsyncRuntime runtime(1);
  boost::asio::post(runtime.blocking(), [finished] {
    std::this_thread::sleep_for(100ms);
    *finished = true;
  });
  runtime.shutdown();
  EXPECT_TRUE(*finished);
}

}  // namespace
}  // namespace orvane::core
