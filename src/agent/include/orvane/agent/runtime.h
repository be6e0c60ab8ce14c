#pragma once
// The node agent's container interface: twelve asynchronous operations on images and on
// containers named by a ContainerId, and the records that cross it. One Runtime is shared
// (std::shared_ptr) by the service manager and the commands; implementations must allow any
// number of concurrent calls from any worker thread. Every operation fails with AgentError.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/agent/container_id.h"
#include "orvane/scheduler/container_usage.h"
#include "orvane/spec/enums.h"
#include "orvane/spec/records.h"

namespace orvane::agent {

struct ContainerState {
  enum class Kind : std::uint8_t { Pending, Initializing, Running, Paused, Exited, Failed };
  Kind kind = Kind::Pending;
  std::int32_t exit_code = 0;  // for Exited
  std::string reason;          // for Failed

  static ContainerState exited(std::int32_t code) { return {Kind::Exited, code, {}}; }
  static ContainerState failed(std::string why) { return {Kind::Failed, 0, std::move(why)}; }
  bool operator==(const ContainerState&) const = default;
};

// The autoscaling loop reads the same record.
using ContainerStats = scheduler::ContainerUsage;

struct ExecResult {
  std::int32_t exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Arguments are taken by value, so a pending operation owns them.
class Runtime {
 public:
  virtual ~Runtime() = default;

  // The image without regard to a service's pull policy (as if_not_present).
  virtual boost::asio::awaitable<void> pull_image(std::string image) = 0;
  virtual boost::asio::awaitable<void> pull_image_with_policy(std::string image, spec::PullPolicy policy) = 0;
  virtual boost::asio::awaitable<void> create_container(ContainerId id,
                                                        std::shared_ptr<const spec::ServiceSpec> spec) = 0;
  virtual boost::asio::awaitable<void> start_container(ContainerId id) = 0;
  virtual boost::asio::awaitable<void> stop_container(ContainerId id, std::chrono::nanoseconds timeout) = 0;
  virtual boost::asio::awaitable<void> remove_container(ContainerId id) = 0;
  virtual boost::asio::awaitable<ContainerState> container_state(ContainerId id) = 0;
  // `tail` 0 means all lines.
  virtual boost::asio::awaitable<std::string> container_logs(ContainerId id, std::size_t tail) = 0;
  virtual boost::asio::awaitable<ExecResult> exec(ContainerId id, std::vector<std::string> cmd) = 0;
  virtual boost::asio::awaitable<ContainerStats> container_stats(ContainerId id) = 0;
  virtual boost::asio::awaitable<std::int32_t> wait_container(ContainerId id) = 0;
  virtual boost::asio::awaitable<std::vector<std::string>> container_log_lines(ContainerId id) = 0;
};

}  // namespace orvane::agent
