#include "orvane/builder/build_event.h"

#include <deque>
#include <mutex>

#include "orvane/core/notify.h"

namespace orvane::builder {

class EventQueue {
 public:
  void push(BuildEvent event) {
    {
      std::scoped_lock lock(mutex_);
      if (!receiver_alive_) return;
      events_.push_back(std::move(event));
    }
    arrived_.notify_one();
  }
  void close_sending() {
    {
      std::scoped_lock lock(mutex_);
      senders_gone_ = true;
    }
    arrived_.notify_one();
  }
  void close_receiving() {
    std::scoped_lock lock(mutex_);
    receiver_alive_ = false;
    events_.clear();
  }
  std::optional<BuildEvent> pop() {
    std::scoped_lock lock(mutex_);
    if (events_.empty()) return std::nullopt;
    BuildEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  bool senders_gone() const {
    std::scoped_lock lock(mutex_);
    return senders_gone_;
  }
  core::Notify& arrived() { return arrived_; }

 private:
  mutable std::mutex mutex_;
  std::deque<BuildEvent> events_;
  bool senders_gone_ = false;
  bool receiver_alive_ = true;
  core::Notify arrived_;
};

// Shared by the copies of one sender: its end closes the sending side.
struct EventSender::Handle {
  explicit Handle(std::shared_ptr<EventQueue> q) : queue(std::move(q)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { queue->close_sending(); }
  std::shared_ptr<EventQueue> queue;
};

void EventSender::send(BuildEvent event) const { handle_->queue->push(std::move(event)); }

EventReceiver::~EventReceiver() {
  if (queue_) queue_->close_receiving();
}

std::optional<BuildEvent> EventReceiver::try_receive() { return queue_->pop(); }

bool EventReceiver::disconnected() const { return queue_->senders_gone(); }

namespace {

// One permit merges any number of notifications, so a wake-up is never lost between the checks
// and the wait.
boost::asio::awaitable<std::optional<BuildEvent>> receive_from(std::shared_ptr<EventQueue> queue) {
  while (true) {
    if (std::optional<BuildEvent> event = queue->pop()) co_return event;
    // Every send comes before the close it belongs to: what came last is queued by now.
    if (queue->senders_gone()) co_return queue->pop();
    co_await queue->arrived().notified();
  }
}

}  // namespace

boost::asio::awaitable<std::optional<BuildEvent>> EventReceiver::receive() { return receive_from(queue_); }

std::pair<EventSender, EventReceiver> event_channel() {
  auto queue = std::make_shared<EventQueue>();
  return {EventSender(std::make_shared<EventSender::Handle>(queue)), EventReceiver(queue)};
}

}  // namespace orvane::builder
