#include "orvane/api/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "orvane/observability/log.h"
#include "request_pipeline.h"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace obs = observability;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = "api::server";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Once a request has begun to arrive, its head and body must come within this time.
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// How long, and how much, a closing connection keeps reading what the peer still sends.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  bool idle = false;  // like the stream, used only on the connection's strand
};

// Every open connection, so that a drain can close the idle ones and wait for the rest.
class Connections : public std::enable_shared_from_this<Connections> {
 public:
  explicit Connections(asio::any_io_executor server_strand)
      : all_closed_(server_strand, std::chrono::steady_clock::time_point::max()) {}

  bool add(const std::shared_ptr<Connection>& connection) {
    std::scoped_lock lock(mutex_);
    if (draining()) return false;
    open_.push_back(connection);
    return true;
  }

  void remove(const std::shared_ptr<Connection>& connection) {
    std::scoped_lock lock(mutex_);
    std::erase(open_, connection);
    if (draining() && open_.empty()) {
      asio::post(all_closed_.get_executor(), [self = shared_from_this()] { self->all_closed_.cancel(); });
    }
  }

  bool draining() const noexcept { return draining_.load(); }

  // The flag is set before any connection is told, so a connection that did not see it yet
  // is idle when its strand runs the cancellation, or sees it at its next step.
  void drain() {
    draining_.store(true);
    std::scoped_lock lock(mutex_);
    for (const std::shared_ptr<Connection>& connection : open_) {
      asio::post(connection->stream.get_executor(), [connection] {
        if (connection->idle) connection->stream.socket().cancel();
      });
    }
    if (open_.empty()) all_closed_.cancel();
  }

  // Runs on the server strand, like remove()'s wake-up, so no wake-up is lost.
  asio::awaitable<void> wait_all_closed() {
    {
      std::scoped_lock lock(mutex_);
      if (open_.empty()) co_return;
    }
    co_await all_closed_.async_wait(kTuple);
  }

 private:
  std::atomic<bool> draining_{false};
  std::mutex mutex_;  // guards open_
  std::vector<std::shared_ptr<Connection>> open_;
  asio::steady_timer all_closed_;
};

Request to_request(const http::request<http::string_body>& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = message.version();
  for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  return request;
}

http::response<http::string_body> to_message(Response reply, unsigned version, bool keep_alive) {
  http::response<http::string_body> message;
  message.result(reply.status);
  message.version(version);
  for (const Header& header : reply.headers.list()) message.insert(header.name, header.value);
  message.body() = std::move(reply.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  return message;
}

bool expects_continue(const http::request<http::string_body>& message) {
  const auto expect = message.find(http::field::expect);
  return expect != message.end() && beast::iequals(expect->value(), "100-continue");
}

// The message lives in the caller's frame: g++ 12 mishandles temporaries in co_await expressions.
asio::awaitable<void> write_reply(beast::tcp_stream& stream, http::response<http::string_body>& message,
                                  bool head_only) {
  http::response_serializer<http::string_body> serializer(message);
  // A HEAD reply keeps the content-length of the GET reply it stands for.
  if (head_only) {
    co_await http::async_write_header(stream, serializer, kTuple);
  } else {
    co_await http::async_write(stream, serializer, kTuple);
  }
}

// Closing a socket with unread input resets the connection, and the peer may lose the reply
// it has not read yet. So the sending side closes first and what still arrives is read and
// dropped, for a bounded time and amount.
asio::awaitable<void> close_after_draining_input(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kLingerTime);
  std::vector<char> scratch(64 * 1024);
  std::size_t dropped = 0;
  while (dropped < kLingerBytes) {
    const auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
    if (ec) break;
    dropped += n;
  }
  stream.close();
}

// Idle until the first bytes of the next request arrive in `buffer`. False when the
// connection should close: the peer went away, or a drain began (which cancels the read).
asio::awaitable<bool> wait_for_request(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<Connections> connections, beast::flat_buffer& buffer) {
  if (connections->draining()) co_return false;
  connection->idle = true;
  connection->stream.expires_never();
  const auto [ec, n] = co_await connection->stream.async_read_some(buffer.prepare(kReadChunk), kTuple);
  buffer.commit(n);
  connection->idle = false;
  co_return !ec && !connections->draining();
}

// One connection: requests one after another until the peer closes, a reply closes, or a
// drain finds it idle.
asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<const RequestPipeline> pipeline,
                                       std::shared_ptr<Connections> connections) {
  beast::tcp_stream& stream = connection->stream;
  beast::flat_buffer buffer;
  bool unread_input = false;
  while (true) {
    if (buffer.size() == 0 && !co_await wait_for_request(connection, connections, buffer)) break;

    http::request_parser<http::string_body> parser;
    // The size limit applies only once a route wants the body, so that the route's earlier
    // checks (token, content type) answer first.
    parser.body_limit(boost::none);
    stream.expires_after(kRequestTimeout);
    const auto [head_ec, head_bytes] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    if (head_ec) {
      if (head_ec.category() == http::make_error_code(http::error::bad_method).category() &&
          head_ec != http::error::end_of_stream && head_ec != http::error::partial_message) {
        auto refusal = to_message(Response{head_ec == http::error::header_limit ? 431u : 400u, {}, {}}, 11, false);
        co_await write_reply(stream, refusal, false);
        unread_input = true;
      }
      break;
    }

    Exchange exchange(*pipeline, to_request(parser.get()));
    bool body_consumed = parser.is_done();
    if (exchange.wants_body()) {
      const auto length = parser.content_length();
      if (length && *length > kMaxBodyBytes) {
        exchange.refuse_body(413);
      } else {
        if (expects_continue(parser.get())) {
          http::response<http::empty_body> proceed(http::status::continue_, parser.get().version());
          co_await http::async_write(stream, proceed, kTuple);
        }
        parser.body_limit(kMaxBodyBytes);
        const auto [body_ec, body_bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (!body_ec) {
          body_consumed = true;
          exchange.take_body(std::move(parser.get().body()));
        } else {
          exchange.refuse_body(body_ec == http::error::body_limit ? 413 : 400);
        }
      }
    }
    const unsigned version = parser.get().version();
    // A body left unread would be taken for the next request, so such a connection closes.
    const bool keep_alive = parser.keep_alive() && body_consumed && !connections->draining();
    const bool head_only = exchange.head_only();
    auto message = to_message(exchange.finish(), version, keep_alive);
    co_await write_reply(stream, message, head_only);
    if (!keep_alive) {
      unread_input = !body_consumed;
      break;
    }
  }
  if (unread_input) {
    co_await close_after_draining_input(stream);
  } else {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.close();
  }
  connections->remove(connection);
}

void report_connection_end(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    obs::debug(kTarget, "Connection ended with an error", {{"error", std::string(e.what())}});
  }
}

struct ShutdownState {
  std::exception_ptr failure;  // of the shutdown waiter itself
};

asio::awaitable<void> watch_shutdown(asio::awaitable<void> shutdown, std::shared_ptr<tcp::acceptor> acceptor,
                                     std::shared_ptr<Connections> connections,
                                     std::shared_ptr<ShutdownState> state) {
  try {
    co_await std::move(shutdown);
  } catch (...) {
    state->failure = std::current_exception();
  }
  beast::error_code ignored;
  acceptor->close(ignored);
  connections->drain();
}

// Runs on the server's strand; `io` is the plain executor that connections get strands of.
asio::awaitable<void> serve(ApiServer server, asio::awaitable<void> shutdown, asio::any_io_executor io) {
  const auto strand = co_await asio::this_coro::executor;
  auto pipeline = std::make_shared<const RequestPipeline>(server.config());
  const tcp::endpoint bind = server.config().bind;
  obs::info(kTarget, "Starting API server with graceful shutdown",
            {{"bind", bind.address().is_v6() ? "[" + bind.address().to_string() + "]:" + std::to_string(bind.port())
                                             : bind.address().to_string() + ":" + std::to_string(bind.port())},
             {"swagger", server.config().swagger_enabled}});

  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  beast::error_code ec;
  acceptor->open(bind.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(bind, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  // The operating system's error as it is, without the library's decoration.
  if (ec) throw std::system_error(ec.value(), std::system_category());

  auto connections = std::make_shared<Connections>(strand);
  auto state = std::make_shared<ShutdownState>();
  asio::co_spawn(strand, watch_shutdown(std::move(shutdown), acceptor, connections, state),
                 [](std::exception_ptr) {});

  while (true) {
    auto [accept_ec, socket] = co_await acceptor->async_accept(asio::make_strand(io), kTuple);
    if (!acceptor->is_open()) break;
    if (accept_ec) {
      // Out of descriptors and the like: pause briefly instead of spinning.
      obs::warn(kTarget, "Failed to accept a connection", {{"error", accept_ec.message()}});
      asio::steady_timer pause(strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket));
    if (!connections->add(connection)) break;
    asio::co_spawn(connection->stream.get_executor(), serve_connection(connection, pipeline, connections),
                   &report_connection_end);
  }
  co_await connections->wait_all_closed();
  if (state->failure) std::rethrow_exception(state->failure);
  obs::info(kTarget, "API server shut down");
}

}  // namespace

asio::awaitable<void> run_with_shutdown(ApiServer server, asio::awaitable<void> shutdown) {
  const auto executor = co_await asio::this_coro::executor;
  asio::awaitable<void> task = serve(std::move(server), std::move(shutdown), executor);
  co_await asio::co_spawn(asio::make_strand(executor), std::move(task), asio::use_awaitable);
}

}  // namespace orvane::api
