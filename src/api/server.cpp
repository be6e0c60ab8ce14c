#include "orvane/api/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "connection.h"
#include "http1_connection.h"
#include "http2_connection.h"
#include "orvane/observability/log.h"
#include "request_pipeline.h"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
namespace obs = observability;
using tcp = asio::ip::tcp;
using Clock = Connection::Clock;

constexpr std::string_view kTarget = "api::server";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Reads until the bytes tell the protocol: the HTTP/2 connection preface, or anything else,
// which is taken for HTTP/1.1. False when the connection ended first.
asio::awaitable<bool> read_protocol_start(std::shared_ptr<Connection> connection, std::string& received) {
  constexpr std::size_t kChunk = 16 * 1024;
  while (received.size() < kHttp2Preface.size() &&
         kHttp2Preface.starts_with(std::string_view(received))) {
    const std::size_t had = received.size();
    received.resize(had + kChunk);
    const auto [ec, n] = co_await connection->socket().async_read_some(asio::buffer(received.data() + had, kChunk), kTuple);
    received.resize(had + n);
    if (ec) co_return false;
  }
  co_return true;
}

// One connection from accept to close: it waits for its first bytes holding no buffer, then is
// served by the protocol they show.
asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<const RequestPipeline> pipeline,
                                       std::shared_ptr<ConnectionRegistry> registry, ConnectionLimits limits) {
  // Leaves the registry however the task ends, so a drain never waits for a task that is gone.
  struct Registration {
    std::shared_ptr<ConnectionRegistry> registry;
    std::shared_ptr<Connection> connection;
    ~Registration() { registry->remove(connection); }
  } registration{registry, connection};

  const std::size_t first = co_await wait_for_input(connection, registry, Clock::now() + limits.idle_timeout);
  if (first == 0) {
    connection->close();
    co_return;
  }
  connection->set_deadline(Clock::now() + limits.request_timeout);
  std::string received(connection->first_bytes(), first);
  if (!co_await read_protocol_start(connection, received)) {
    connection->close();
    co_return;
  }
  if (std::string_view(received).starts_with(kHttp2Preface)) {
    co_await serve_http2(connection, pipeline, registry, limits, std::move(received));
  } else {
    co_await serve_http1(connection, pipeline, registry, limits, std::move(received));
  }
}

void report_connection_end(std::exception_ptr failure) {
  if (!failure || !obs::enabled(obs::LogLevel::Debug, kTarget)) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    obs::debug(kTarget, "Connection ended with an error", {{"error", std::string_view(e.what())}});
  } catch (...) {
    obs::debug(kTarget, "Connection ended with an error", {{"error", "unknown error"}});
  }
}

// The server's event loops: an io_context and a thread each, so that a connection lives on one
// thread from accept to close and its requests contend for no scheduler lock. Made before the
// server binds and stopped after its drain, when no connection is left on them.
class EventLoops {
 public:
  explicit EventLoops(std::size_t count) {
    try {
      for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        // One thread runs each context, which lets it skip the locking that several would need.
        contexts_.push_back(std::make_unique<asio::io_context>(1));
        guards_.push_back(asio::make_work_guard(*contexts_.back()));
        threads_.emplace_back([context = contexts_.back().get()] { context->run(); });
      }
    } catch (...) {
      stop();
      throw;
    }
  }
  ~EventLoops() { stop(); }
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  std::vector<asio::any_io_executor> executors() const {
    std::vector<asio::any_io_executor> executors;
    for (const auto& context : contexts_) executors.push_back(context->get_executor());
    return executors;
  }

 private:
  void stop() {
    for (const auto& context : contexts_) context->stop();
    for (std::thread& thread : threads_) thread.join();
    guards_.clear();
    // The first loop goes last: the registry's timer and the acceptor live there.
    while (!contexts_.empty()) contexts_.pop_back();
  }

  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

struct ShutdownState {
  std::exception_ptr failure;  // of the shutdown waiter itself
};

asio::awaitable<void> watch_shutdown(asio::awaitable<void> shutdown, std::shared_ptr<tcp::acceptor> acceptor,
                                     std::shared_ptr<ConnectionRegistry> registry,
                                     std::shared_ptr<ShutdownState> state) {
  try {
    co_await std::move(shutdown);
  } catch (...) {
    state->failure = std::current_exception();
  }
  boost::system::error_code ignored;
  acceptor->close(ignored);
  registry->drain();
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// Runs on the first of `loops`, which accepts and hands the connections out in turn.
asio::awaitable<void> serve(ApiServer server, asio::awaitable<void> shutdown, std::vector<asio::any_io_executor> loops,
                            std::function<void(const tcp::endpoint&)> on_listening) {
  const auto server_executor = co_await asio::this_coro::executor;
  auto pipeline = std::make_shared<const RequestPipeline>(server.config());
  const tcp::endpoint bind = server.config().bind;
  const ConnectionLimits limits = server.limits();
  obs::info(kTarget, "Starting API server with graceful shutdown",
            {{"bind", endpoint_text(bind)}, {"swagger", server.config().swagger_enabled}});

  auto acceptor = std::make_shared<tcp::acceptor>(server_executor);
  boost::system::error_code ec;
  acceptor->open(bind.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(bind, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  // The operating system's error as it is, without the library's decoration.
  if (ec) throw std::system_error(ec.value(), std::system_category());
  if (on_listening) on_listening(acceptor->local_endpoint());

  auto registry = std::make_shared<ConnectionRegistry>(
      server_executor, loops.size(), limits.max_connections != 0 ? limits.max_connections : default_max_connections());
  auto state = std::make_shared<ShutdownState>();
  asio::co_spawn(server_executor, watch_shutdown(std::move(shutdown), acceptor, registry, state), [](std::exception_ptr) {});

  for (std::size_t next = 0;; next = (next + 1) % loops.size()) {
    auto [accept_ec, socket] = co_await acceptor->async_accept(loops[next], kTuple);
    if (!acceptor->is_open()) break;
    if (accept_ec) {
      // Out of descriptors and the like: pause briefly instead of spinning.
      obs::warn(kTarget, "Failed to accept a connection", {{"error", accept_ec.message()}});
      asio::steady_timer pause(server_executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), next);
    if (!registry->admit(connection)) {
      if (registry->draining()) break;
      connection->close();  // at the cap, and every connection is busy
      continue;
    }
    asio::co_spawn(connection->socket().get_executor(), serve_connection(connection, pipeline, registry, limits),
                   &report_connection_end);
  }
  co_await registry->wait_all_closed();
  if (state->failure) std::rethrow_exception(state->failure);
  obs::info(kTarget, "API server shut down");
}

}  // namespace

asio::awaitable<void> run_with_shutdown(ApiServer server, asio::awaitable<void> shutdown,
                                        std::function<void(const tcp::endpoint&)> on_listening) {
  const std::size_t count = server.limits().event_loops != 0 ? server.limits().event_loops
                                                             : std::max(1u, std::thread::hardware_concurrency());
  EventLoops loops(count);
  const std::vector<asio::any_io_executor> executors = loops.executors();
  asio::awaitable<void> task = serve(std::move(server), std::move(shutdown), executors, std::move(on_listening));
  co_await asio::co_spawn(executors.front(), std::move(task), asio::use_awaitable);
}

}  // namespace orvane::api
