#pragma once
// The progress records of a running build and the channel that carries them from the build task
// to the one display that shows them. The channel is unbounded and sending never waits; its ends
// may be used from different threads. Once every sender is gone the receiver sees it
// disconnected after taking what is queued; once the receiver is gone, sends are dropped.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvane::builder {

// `index` counts the stages being built, from 0; `base_image` is the base as written.
struct StageStarted {
  std::size_t index = 0;
  std::optional<std::string> name;
  std::string base_image;
};
// `instruction` is the instruction's display form (instruction_text).
struct InstructionStarted {
  std::size_t stage = 0;
  std::size_t index = 0;
  std::string instruction;
};
// One line a running instruction command printed, valid UTF-8, without its line end.
struct Output {
  std::string line;
  bool is_stderr = false;
};
// `cached` is always false: there is no layer cache.
struct InstructionComplete {
  std::size_t stage = 0;
  std::size_t index = 0;
  bool cached = false;
};
struct StageComplete {
  std::size_t index = 0;
};
struct BuildComplete {
  std::string image_id;
};
// Sent only when an instruction command exits unsuccessfully: its standard error. Any other
// failure ends the stream by disconnecting it.
struct BuildFailed {
  std::string error;
};

using BuildEvent = std::variant<StageStarted, InstructionStarted, Output, InstructionComplete, StageComplete,
                                BuildComplete, BuildFailed>;

class EventQueue;
class EventReceiver;

// Copies share one sending end; the channel disconnects when the last copy is gone.
class EventSender {
 public:
  void send(BuildEvent event) const;

 private:
  friend std::pair<EventSender, EventReceiver> event_channel();
  struct Handle;
  explicit EventSender(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
};

class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept = default;
  ~EventReceiver();

  // Without waiting: the next queued event, or nothing.
  std::optional<BuildEvent> try_receive();
  // Whether every sender is gone; what is still queued can be taken all the same.
  bool disconnected() const;
  // The next event; nothing once the channel is disconnected and drained.
  boost::asio::awaitable<std::optional<BuildEvent>> receive();

 private:
  friend std::pair<EventSender, EventReceiver> event_channel();
  explicit EventReceiver(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<EventQueue> queue_;
};

std::pair<EventSender, EventReceiver> event_channel();

}  // namespace orvane::builder
