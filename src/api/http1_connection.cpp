#include "http1_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

#include "request_pipeline.h"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = Connection::Clock;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long, and how much, a closing connection keeps reading what the peer still sends.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;

using Parser = http::request_parser<http::string_body>;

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

// A body whose length cannot be told from the head: read as empty, its bytes would be served as
// the next request. HTTP/1.0 has no transfer codings at all.
bool has_unreadable_framing(const Parser& parser) {
  const auto& message = parser.get();
  return message.find(http::field::transfer_encoding) != message.end() && (!parser.chunked() || message.version() < 11);
}

bool starts_with_name(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// The parser refuses DEL in any field value, which would answer a bare 400. In Authorization
// the token check must see it and refuse it like a missing header (401 with the CORS headers),
// so there it becomes 0x80: a byte the parser takes and the check refuses just the same.
void mask_authorization_del(char* head, std::size_t size) {
  bool in_authorization = false;
  std::size_t line = 0;
  while (line < size) {
    std::size_t end = std::string_view(head + line, size - line).find("\r\n");
    end = end == std::string_view::npos ? size : line + end;
    const std::string_view text(head + line, end - line);
    const bool folded = !text.empty() && (text.front() == ' ' || text.front() == '\t');
    in_authorization = folded ? in_authorization : starts_with_name(text, "authorization");
    if (in_authorization) std::replace(head + line, head + end, '\x7f', '\x80');
    line = end + 2;
  }
}

// Reads until the head is complete, then parses it in one piece. The parser's own errors, or
// end_of_stream when the peer closed before sending anything, or the socket's error.
asio::awaitable<beast::error_code> read_head(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser) {
  std::size_t searched = 0;
  while (true) {
    const auto bytes = buffer.data();
    char* data = static_cast<char*>(bytes.data());
    const std::size_t end = std::string_view(data, bytes.size()).find("\r\n\r\n", searched);
    if (end != std::string_view::npos) {
      if (end + 4 > kMaxHeaderBytes) co_return http::error::header_limit;
      mask_authorization_del(data, end + 4);
      beast::error_code ec;
      buffer.consume(parser.put(asio::buffer(data, end + 4), ec));
      if (!ec && !parser.is_header_done()) ec = http::error::partial_message;
      co_return ec;
    }
    if (buffer.size() >= kMaxHeaderBytes) co_return http::error::header_limit;
    searched = buffer.size() < 3 ? 0 : buffer.size() - 3;
    const auto [ec, n] = co_await socket.async_read_some(buffer.prepare(kReadChunk), kTuple);
    buffer.commit(n);
    if (ec == asio::error::eof) co_return buffer.size() == 0 ? http::error::end_of_stream : http::error::partial_message;
    if (ec) co_return ec;
  }
}

// The message lives in the caller's frame: g++ 12 mishandles temporaries in co_await expressions.
asio::awaitable<bool> write_reply(tcp::socket& socket, http::response<http::string_body>& message, bool head_only) {
  http::response_serializer<http::string_body> serializer(message);
  // A HEAD reply keeps the content-length of the GET reply it stands for.
  if (head_only) {
    const auto [ec, n] = co_await http::async_write_header(socket, serializer, kTuple);
    co_return !ec;
  }
  const auto [ec, n] = co_await http::async_write(socket, serializer, kTuple);
  co_return !ec;
}

// Closing a socket with unread input resets the connection, and the peer may lose the reply
// it has not read yet. So the sending side closes first and what still arrives is read and
// dropped, for a bounded time and amount.
asio::awaitable<void> close_after_draining_input(std::shared_ptr<Connection> connection) {
  beast::error_code ignored;
  connection->socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection->set_deadline(Clock::now() + kLingerTime);
  std::vector<char> scratch(64 * 1024);
  std::size_t dropped = 0;
  while (dropped < kLingerBytes) {
    const auto [ec, n] = co_await connection->socket().async_read_some(asio::buffer(scratch), kTuple);
    if (ec) break;
    dropped += n;
  }
  connection->close();
}

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection,
                                  std::shared_ptr<const RequestPipeline> pipeline,
                                  std::shared_ptr<ConnectionRegistry> registry, ConnectionLimits limits,
                                  std::string received) {
  tcp::socket& socket = connection->socket();
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(received.size()), asio::buffer(received)));
  received = {};
  bool unread_input = false;
  while (true) {
    if (buffer.size() == 0) {
      buffer.shrink_to_fit();  // an idle connection holds no read buffer
      if (!co_await wait_for_input(connection, registry, Clock::now() + limits.idle_timeout)) break;
    }
    connection->set_deadline(Clock::now() + limits.request_timeout);

    Parser parser;
    parser.header_limit(kMaxHeaderBytes);
    // The size limit applies only once a route wants the body, so that the route's earlier
    // checks (token, content type) answer first.
    parser.body_limit(boost::none);
    const beast::error_code head_ec = co_await read_head(socket, buffer, parser);
    if (head_ec || has_unreadable_framing(parser)) {
      if (!head_ec || is_parse_error(head_ec)) {
        auto refusal = to_message(Response{head_ec == http::error::header_limit ? 431u : 400u, {}, {}}, 11, false);
        co_await write_reply(socket, refusal, false);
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
          const auto [ec, n] = co_await http::async_write(socket, proceed, kTuple);
          if (ec) break;
        }
        parser.body_limit(kMaxBodyBytes);
        const auto [body_ec, body_bytes] = co_await http::async_read(socket, buffer, parser, kTuple);
        if (!body_ec) {
          body_consumed = true;
          exchange.take_body(std::move(parser.get().body()));
        } else if (connection->timed_out()) {
          break;
        } else {
          exchange.refuse_body(body_ec == http::error::body_limit ? 413 : 400);
        }
      }
    }
    const unsigned version = parser.get().version();
    // A body left unread would be taken for the next request, so such a connection closes.
    const bool keep_alive = parser.keep_alive() && body_consumed && !registry->draining();
    const bool head_only = exchange.head_only();
    auto message = to_message(exchange.finish(), version, keep_alive);
    if (!co_await write_reply(socket, message, head_only)) break;
    if (!keep_alive) {
      unread_input = !body_consumed;
      break;
    }
  }
  if (unread_input && !connection->timed_out()) {
    co_await close_after_draining_input(connection);
  } else {
    connection->close();
  }
}

}  // namespace orvane::api
