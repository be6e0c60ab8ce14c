#include "connection.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <tuple>

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Connections closed to make room hold their descriptors until their strands run; past this
// many, new connections are refused instead.
constexpr std::size_t kMaxPendingEvictions = 32;

}  // namespace

Connection::Connection(tcp::socket socket) : socket_(std::move(socket)), timer_(socket_.get_executor()) {}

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

ConnectionRegistry::ConnectionRegistry(asio::any_io_executor server_strand, std::size_t max_connections)
    : max_connections_(std::max<std::size_t>(max_connections, 1)),
      all_closed_(server_strand, std::chrono::steady_clock::time_point::max()) {}

bool ConnectionRegistry::admit(const std::shared_ptr<Connection>& connection) {
  std::scoped_lock lock(mutex_);
  if (draining()) return false;
  if (all_.size() - evicting_ >= max_connections_) {
    if (idle_.empty() || evicting_ >= kMaxPendingEvictions) return false;
    evict(idle_.front());
  }
  connection->all_position_ = all_.insert(all_.end(), connection);
  return true;
}

void ConnectionRegistry::remove(const std::shared_ptr<Connection>& connection) {
  std::scoped_lock lock(mutex_);
  if (connection->idle_) idle_.erase(connection->idle_position_);
  connection->idle_ = false;
  if (connection->evicted_) --evicting_;
  all_.erase(connection->all_position_);
  if (draining() && all_.empty()) {
    asio::post(all_closed_.get_executor(), [self = shared_from_this()] { self->all_closed_.cancel(); });
  }
}

bool ConnectionRegistry::enter_idle(const std::shared_ptr<Connection>& connection) {
  std::scoped_lock lock(mutex_);
  if (draining() || connection->evicted_) return false;
  connection->idle_position_ = idle_.insert(idle_.end(), connection);
  connection->idle_ = true;
  return true;
}

bool ConnectionRegistry::leave_idle(const std::shared_ptr<Connection>& connection) {
  std::scoped_lock lock(mutex_);
  if (!connection->idle_) return false;  // evicted while it waited
  idle_.erase(connection->idle_position_);
  connection->idle_ = false;
  return true;
}

void ConnectionRegistry::evict(const std::shared_ptr<Connection>& connection) {
  idle_.erase(connection->idle_position_);
  connection->idle_ = false;
  connection->evicted_ = true;
  ++evicting_;
  asio::post(connection->socket_.get_executor(), [connection] { connection->wake(); });
}

// The flag is set under the mutex, so a connection that enters idle afterwards sees it, and one
// that was idle before is evicted here.
void ConnectionRegistry::drain() {
  std::scoped_lock lock(mutex_);
  draining_.store(true);
  while (!idle_.empty()) evict(idle_.front());
  for (const std::shared_ptr<Connection>& connection : all_) {
    if (!connection->evicted_) asio::post(connection->socket_.get_executor(), [connection] { connection->wake(); });
  }
  if (all_.empty()) all_closed_.cancel();
}

// Runs on the server strand, like remove()'s wake-up, so no wake-up is lost.
asio::awaitable<void> ConnectionRegistry::wait_all_closed() {
  {
    std::scoped_lock lock(mutex_);
    if (all_.empty()) co_return;
  }
  co_await all_closed_.async_wait(kTuple);
}

std::size_t default_max_connections() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserve = std::clamp<std::size_t>(descriptors / 10, 2 * kMaxPendingEvictions, 1024);
  return descriptors > 2 * reserve ? descriptors - reserve : std::max<std::size_t>(descriptors / 2, 1);
}

namespace {

// Readiness is a hint: the reactor may report bytes that an earlier read already took.
bool has_input_or_end(tcp::socket& socket) {
  char byte;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

asio::awaitable<bool> wait_for_input(std::shared_ptr<Connection> connection,
                                     std::shared_ptr<ConnectionRegistry> registry,
                                     Connection::Clock::time_point deadline) {
  if (!registry->enter_idle(connection)) co_return false;
  connection->set_deadline(deadline);
  connection->set_interruptible(true);
  boost::system::error_code ec;
  do {
    std::tie(ec) = co_await connection->socket().async_wait(tcp::socket::wait_read, kTuple);
  } while (!ec && !has_input_or_end(connection->socket()));
  connection->set_interruptible(false);
  const bool still_open = registry->leave_idle(connection);
  co_return !ec && still_open;
}

}  // namespace orvane::api
