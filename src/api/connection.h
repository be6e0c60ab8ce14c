#pragma once
// One accepted connection, and the registry of all open ones. The registry caps their number,
// knows which are idle (waiting for a request, holding no read buffer) and closes idle ones
// first, when the cap is reached or a drain begins. Neither depends on the protocol: the HTTP/1.1
// and HTTP/2 code each serve one Connection on its event loop's thread.
//
// Thread-safety: a Connection's members are used only on its event loop, except the registry's
// own fields, which the mutex of that loop's shard guards. The registry may be called from any
// thread; a request takes only its own loop's shard lock, which no other loop contends for.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::api {

class ConnectionRegistry;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // `loop`: the index of the event loop that the socket belongs to.
  Connection(boost::asio::ip::tcp::socket socket, std::size_t loop);

  boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }

  // Where wait_for_input() puts the first bytes of what the peer sends next: small, so that an
  // idle connection holds no real read buffer, and enough for a usual request head.
  static constexpr std::size_t kFirstBytes = 512;
  char* first_bytes() noexcept { return first_bytes_.data(); }

  // The socket's pending operations end (operation_aborted) when `at` passes, and timed_out()
  // turns true. A later call moves the deadline; Clock::time_point::max() removes it.
  void set_deadline(Clock::time_point at);
  bool timed_out() const noexcept { return timed_out_; }

  // Set while the protocol waits for input that a drain or the cap may interrupt: a wake-up
  // then cancels that wait, and the protocol asks the registry what to do.
  void set_interruptible(bool value) noexcept { interruptible_ = value; }

  // Sends what is queued, then closes; the timer is stopped so that nothing keeps this alive.
  void close();

 private:
  friend class ConnectionRegistry;
  void on_timer();
  void wake();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  std::array<char, kFirstBytes> first_bytes_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timer_waiting_ = false;
  bool timed_out_ = false;
  bool interruptible_ = false;

  const std::size_t loop_;
  // Guarded by the mutex of the registry's shard for loop_.
  std::list<std::shared_ptr<Connection>>::iterator all_position_;
  std::list<std::shared_ptr<Connection>>::iterator idle_position_;
  Clock::time_point idle_since_;
  bool idle_ = false;
  bool evicted_ = false;  // closed by the registry: must not serve what arrives
};

class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
 public:
  // `server_executor` runs wait_all_closed(); `loops` event loops, indexed from 0, hold the
  // connections; `max_connections` is at least 1 and counts those of every loop.
  ConnectionRegistry(boost::asio::any_io_executor server_executor, std::size_t loops, std::size_t max_connections);

  // False when the caller must close the new connection: a drain began, or the cap is reached
  // and no idle connection can make room. At the cap, the connection idle the longest, on any
  // loop, is closed.
  bool admit(const std::shared_ptr<Connection>& connection);
  // Once per admitted connection, when its task ends.
  void remove(const std::shared_ptr<Connection>& connection);

  // Called before a connection waits for its next request; false when it must close instead.
  bool enter_idle(const std::shared_ptr<Connection>& connection);
  // Called when the wait ends; false when the registry closed it meanwhile.
  bool leave_idle(const std::shared_ptr<Connection>& connection);

  bool draining() const noexcept { return draining_.load(); }
  // Closes the idle connections and wakes the others, which finish what they have begun.
  void drain();
  // On the server executor, after drain().
  boost::asio::awaitable<void> wait_all_closed();

 private:
  // One per event loop, each on its own cache lines, so that loops do not slow each other.
  struct alignas(64) Shard {
    std::mutex mutex;  // guards the lists and their connections' registry fields
    std::list<std::shared_ptr<Connection>> all;
    std::list<std::shared_ptr<Connection>> idle;  // longest idle first
  };

  // With shard.mutex held. By value: the idle list's own entry, which callers pass, goes first.
  void evict(Shard& shard, std::shared_ptr<Connection> connection);
  void notify_all_closed();

  std::atomic<bool> draining_{false};
  const std::size_t max_connections_;
  // Serialises admission and the drain: the only calls that lock more than one shard.
  std::mutex admission_;
  std::vector<Shard> shards_;
  std::atomic<std::size_t> open_{0};      // admitted, not yet removed
  std::atomic<std::size_t> evicting_{0};  // evicted, not yet removed: they still hold descriptors
  boost::asio::steady_timer all_closed_;
};

// Below the process's descriptor limit, with room for the listener, the logs and the connections
// that are being closed, so that accepting never fails for want of a descriptor.
std::size_t default_max_connections();

// Waits as an idle connection until the peer sends something, and reads up to kFirstBytes of it
// into first_bytes(): reading at once costs fewer system calls than waiting for readiness first.
// 0 when the connection must close instead: the peer closed, the deadline passed, or the
// registry closed it.
boost::asio::awaitable<std::size_t> wait_for_input(std::shared_ptr<Connection> connection,
                                            std::shared_ptr<ConnectionRegistry> registry,
                                            Connection::Clock::time_point deadline);

}  // namespace orvane::api
