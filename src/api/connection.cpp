#include "connection.h"

#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Connections closed to make room hold their descriptors until their loops run them; past this
// many, new connections are refused instead.
constexpr std::size_t kMaxPendingEvictions = 32;

}  // namespace

Connection::Connection(tcp::socket socket, std::size_t loop)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), loop_(loop) {}

// The timer is moved only when the deadline comes earlier; a later one is picked up when the
// pending wait ends, so a busy connection re-arms it rarely.
void Connection::set_deadline(Clock::time_point at) {
  deadline_ = at;
  if (at == Clock::time_point::max() || (timer_waiting_ && timer_.expiry() <= at)) return;
  timer_.expires_at(at);  // ends a pending wait, whose handler then sees operation_aborted
  timer_waiting_ = true;
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->on_timer();
  });
}

void Connection::on_timer() {
  timer_waiting_ = false;
  if (deadline_ == Clock::time_point::max()) return;
  if (deadline_ > Clock::now()) {
    set_deadline(deadline_);
    return;
  }
  deadline_ = Clock::time_point::max();
  timed_out_ = true;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

void Connection::wake() {
  if (!interruptible_) return;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

void Connection::close() {
  deadline_ = Clock::time_point::max();
  timer_.cancel();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

ConnectionRegistry::ConnectionRegistry(asio::any_io_executor server_executor, std::size_t loops,
                                       std::size_t max_connections)
    : max_connections_(std::max<std::size_t>(max_connections, 1)),
      shards_(std::max<std::size_t>(loops, 1)),
      all_closed_(server_executor, std::chrono::steady_clock::time_point::max()) {}

bool ConnectionRegistry::admit(const std::shared_ptr<Connection>& connection) {
  std::scoped_lock admission(admission_);
  if (draining()) return false;
  if (open_.load() - evicting_.load() >= max_connections_) {
    if (evicting_.load() >= kMaxPendingEvictions) return false;
    // Rare, so every shard is locked (in index order, as the drain does) to find the oldest.
    std::vector<std::unique_lock<std::mutex>> locks;
    locks.reserve(shards_.size());
    Shard* oldest = nullptr;
    for (Shard& shard : shards_) {
      locks.emplace_back(shard.mutex);
      if (!shard.idle.empty() && (oldest == nullptr || shard.idle.front()->idle_since_ < oldest->idle.front()->idle_since_)) {
        oldest = &shard;
      }
    }
    if (oldest == nullptr) return false;
    evict(*oldest, oldest->idle.front());
  }
  Shard& shard = shards_[connection->loop_];
  std::scoped_lock lock(shard.mutex);
  connection->all_position_ = shard.all.insert(shard.all.end(), connection);
  open_.fetch_add(1);
  return true;
}

void ConnectionRegistry::remove(const std::shared_ptr<Connection>& connection) {
  {
    Shard& shard = shards_[connection->loop_];
    std::scoped_lock lock(shard.mutex);
    if (connection->idle_) shard.idle.erase(connection->idle_position_);
    connection->idle_ = false;
    if (connection->evicted_) evicting_.fetch_sub(1);
    shard.all.erase(connection->all_position_);
  }
  if (open_.fetch_sub(1) == 1 && draining()) notify_all_closed();
}

bool ConnectionRegistry::enter_idle(const std::shared_ptr<Connection>& connection) {
  Shard& shard = shards_[connection->loop_];
  std::scoped_lock lock(shard.mutex);
  if (draining() || connection->evicted_) return false;
  connection->idle_position_ = shard.idle.insert(shard.idle.end(), connection);
  connection->idle_since_ = Connection::Clock::now();
  connection->idle_ = true;
  return true;
}

bool ConnectionRegistry::leave_idle(const std::shared_ptr<Connection>& connection) {
  Shard& shard = shards_[connection->loop_];
  std::scoped_lock lock(shard.mutex);
  if (!connection->idle_) return false;  // evicted while it waited
  shard.idle.erase(connection->idle_position_);
  connection->idle_ = false;
  return true;
}

void ConnectionRegistry::evict(Shard& shard, std::shared_ptr<Connection> connection) {
  shard.idle.erase(connection->idle_position_);
  connection->idle_ = false;
  connection->evicted_ = true;
  evicting_.fetch_add(1);
  const asio::any_io_executor loop = connection->socket_.get_executor();
  asio::post(loop, [connection = std::move(connection)] { connection->wake(); });
}

// The flag is set before each shard is locked, so a connection that enters idle afterwards sees
// it, and one that was idle before is evicted here, whichever loop it is on.
void ConnectionRegistry::drain() {
  std::scoped_lock admission(admission_);
  draining_.store(true);
  for (Shard& shard : shards_) {
    std::scoped_lock lock(shard.mutex);
    while (!shard.idle.empty()) evict(shard, shard.idle.front());
    for (const std::shared_ptr<Connection>& connection : shard.all) {
      if (!connection->evicted_) asio::post(connection->socket_.get_executor(), [connection] { connection->wake(); });
    }
  }
  if (open_.load() == 0) notify_all_closed();
}

// Through the server executor, where wait_all_closed() looks and waits, so no wake-up is lost.
void ConnectionRegistry::notify_all_closed() {
  asio::post(all_closed_.get_executor(), [self = shared_from_this()] { self->all_closed_.cancel(); });
}

asio::awaitable<void> ConnectionRegistry::wait_all_closed() {
  if (open_.load() == 0) co_return;
  co_await all_closed_.async_wait(kTuple);
}

std::size_t default_max_connections() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = std::clamp<std::size_t>(descriptors / 10, 2 * kMaxPendingEvictions, 1024);
  return descriptors > 2 * reserve ? descriptors - reserve : std::max<std::size_t>(descriptors / 2, 1);
}

asio::awaitable<std::size_t> wait_for_input(std::shared_ptr<Connection> connection,
                                            std::shared_ptr<ConnectionRegistry> registry,
                                            Connection::Clock::time_point deadline) {
  if (!registry->enter_idle(connection)) co_return 0;
  connection->set_deadline(deadline);
  connection->set_interruptible(true);
  const auto [ec, n] = co_await connection->socket().async_read_some(asio::buffer(connection->first_bytes(), Connection::kFirstBytes), kTuple);
  connection->set_interruptible(false);
  const bool still_open = registry->leave_idle(connection);
  co_return !ec && still_open ? n : 0;
}

}  // namespace orvane::api
