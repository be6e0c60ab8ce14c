/*
 * Runs the API server as coroutines. run_with_shutdown starts serve on a new strand, and serve
 * binds the listener and accepts connections. Each connection runs serve_connection on its own
 * strand, which sniffs the first bytes and hands the connection to the HTTP/1.1 or HTTP/2 server.
 * A ConnectionRegistry shared by all tasks caps admission and lets shutdown drain. When the
 * shutdown awaitable finishes, watch_shutdown closes the acceptor and starts the drain, and serve
 * returns once every connection has closed, rethrowing a failure of the shutdown awaitable only
 * after that wait.
 */
#include "orvane/api/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <string_view>
#include <system_error>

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
// This completion token gives back (error_code, result) as a tuple instead of throwing, so each
// caller checks the error itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Reads until the bytes tell the protocol: the HTTP/2 connection preface, or anything else,
// which is taken for HTTP/1.1. False when the connection ended first.
asio::awaitable<bool> read_protocol_start(std::shared_ptr<Connection> connection, std::string& received) {
  constexpr std::size_t kChunk = 16 * 1024;
  // The loop stops once the bytes are no longer a prefix of the preface or cover it whole; e.g. a
  // first read of "GET / ..." leaves the loop right after that read.
  while (received.size() < kHttp2Preface.size() &&
         kHttp2Preface.starts_with(std::string_view(received))) {
    const std::size_t had = received.size();
    // The string grows for the read and shrinks back to what arrived, so received only ever holds
    // real bytes.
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

  // The first bytes must arrive within the idle timeout; otherwise the connection is closed
  // without being read.
  if (!co_await wait_for_input(connection, registry, Clock::now() + limits.idle_timeout)) {
    connection->close();
    co_return;
  }
  // From the first byte on, the request timeout applies instead.
  connection->set_deadline(Clock::now() + limits.request_timeout);
  std::string received;
  if (!co_await read_protocol_start(connection, received)) {
    connection->close();
    co_return;
  }
  // The bytes already read are handed to the chosen protocol, so nothing received is lost.
  if (std::string_view(received).starts_with(kHttp2Preface)) {
    co_await serve_http2(connection, pipeline, registry, limits, std::move(received));
  } else {
    co_await serve_http1(connection, pipeline, registry, limits, std::move(received));
  }
}

// This is the completion handler of each connection task. An exception is only logged at debug
// level and not rethrown, so it never reaches the accept loop.
void report_connection_end(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    obs::debug(kTarget, "Connection ended with an error", {{"error", std::string_view(e.what())}});
  } catch (...) {
    obs::debug(kTarget, "Connection ended with an error", {{"error", "unknown error"}});
  }
}

// Shared with the waiter task so that serve can rethrow its failure after all connections have
// closed.
struct ShutdownState {
  std::exception_ptr failure;  // of the shutdown waiter itself
};

asio::awaitable<void> watch_shutdown(asio::awaitable<void> shutdown, std::shared_ptr<tcp::acceptor> acceptor,
                                     std::shared_ptr<ConnectionRegistry> registry,
                                     std::shared_ptr<ShutdownState> state) {
  try {
    // Whether the shutdown awaitable finishes or throws, the acceptor is closed and the registry
    // drained afterwards.
    co_await std::move(shutdown);
  } catch (...) {
    state->failure = std::current_exception();
  }
  boost::system::error_code ignored;
  // Closing the acceptor ends the pending accept in serve, which then sees is_open false and
  // leaves its loop.
  acceptor->close(ignored);
  registry->drain();
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// Runs on the server's strand; `io` is the plain executor that connections get strands of.
asio::awaitable<void> serve(ApiServer server, asio::awaitable<void> shutdown, asio::any_io_executor io,
                            std::function<void(const tcp::endpoint&)> on_listening) {
  const auto strand = co_await asio::this_coro::executor;
  auto pipeline = std::make_shared<const RequestPipeline>(server.config());
  const tcp::endpoint bind = server.config().bind;
  const ConnectionLimits limits = server.limits();
  obs::info(kTarget, "Starting API server with graceful shutdown",
            {{"bind", endpoint_text(bind)}, {"swagger", server.config().swagger_enabled}});

  // The acceptor lives on the server's strand, the same one the waiter runs on, so closing it and
  // accepting never run at once.
  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  boost::system::error_code ec;
  acceptor->open(bind.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(bind, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  // The operating system's error as it is, without the library's decoration.
  if (ec) throw std::system_error(ec.value(), std::system_category());
  // Reports the endpoint actually bound, which shows the real port when bind asked for port 0.
  if (on_listening) on_listening(acceptor->local_endpoint());

  auto registry = std::make_shared<ConnectionRegistry>(
      strand, limits.max_connections != 0 ? limits.max_connections : default_max_connections());
  auto state = std::make_shared<ShutdownState>();
  // The waiter's completion handler drops the exception; the waiter's failure travels through
  // state instead.
  asio::co_spawn(strand, watch_shutdown(std::move(shutdown), acceptor, registry, state), [](std::exception_ptr) {});

  while (true) {
    // Each accepted socket gets its own strand of io, so connection work runs apart from the
    // server's strand.
    auto [accept_ec, socket] = co_await acceptor->async_accept(asio::make_strand(io), kTuple);
    // This is checked before the error, so the accept that is aborted at shutdown ends the loop
    // instead of being logged.
    if (!acceptor->is_open()) break;
    if (accept_ec) {
      // Out of descriptors and the like: pause briefly instead of spinning.
      obs::warn(kTarget, "Failed to accept a connection", {{"error", accept_ec.message()}});
      asio::steady_timer pause(strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    boost::system::error_code ignored;
    // Disables Nagle's algorithm so that small replies go out at once; a failure to set it is
    // ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket));
    if (!registry->admit(connection)) {
      // A refusal while draining means shutdown has begun, so accepting stops.
      if (registry->draining()) break;
      connection->close();  // at the cap, and every connection is busy
      continue;
    }
    asio::co_spawn(connection->socket().get_executor(), serve_connection(connection, pipeline, registry, limits),
                   &report_connection_end);
  }
  // Waits until every admitted connection's task has left the registry before the server reports
  // that it has shut down.
  co_await registry->wait_all_closed();
  if (state->failure) std::rethrow_exception(state->failure);
  obs::info(kTarget, "API server shut down");
}

}  // namespace

// Uses the caller's executor as io and runs serve on a new strand of it, finishing when serve does
// and passing its exceptions on to the caller.
asio::awaitable<void> run_with_shutdown(ApiServer server, asio::awaitable<void> shutdown,
                                        std::function<void(const tcp::endpoint&)> on_listening) {
  const auto executor = co_await asio::this_coro::executor;
  asio::awaitable<void> task = serve(std::move(server), std::move(shutdown), executor, std::move(on_listening));
  co_await asio::co_spawn(asio::make_strand(executor), std::move(task), asio::use_awaitable);
}

}  // namespace orvane::api
