#include "http1_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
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

// The reply's head, written straight into the connection's own buffer: the bytes that the
// library's response and serializer would make, without their allocations per field.
void write_head(std::string& out, const Response& reply, unsigned version, bool keep_alive) {
  const auto status = static_cast<unsigned>(reply.status);
  const std::string_view reason = http::obsolete_reason(http::int_to_status(status));
  out.clear();
  fmt::format_to(std::back_inserter(out), "HTTP/{}.{} {} {}\r\n", version / 10, version % 10, status, reason);
  for (const Header& header : reply.headers.list()) {
    out.append(header.name).append(": ").append(header.value).append("\r\n");
  }
  // A HEAD reply keeps the content-length of the GET reply it stands for.
  const bool bodiless = status / 100 == 1 || status == 204 || status == 304;
  if (!bodiless) fmt::format_to(std::back_inserter(out), "Content-Length: {}\r\n", reply.body.size());
  if (version >= 11 && !keep_alive) out.append("Connection: close\r\n");
  if (version < 11 && keep_alive) out.append("Connection: keep-alive\r\n");
  out.append("\r\n");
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

// Head and body in one gathered write; `out` already holds the head.
asio::awaitable<bool> write_reply(tcp::socket& socket, const std::string& out, const Response& reply, bool head_only) {
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(out),
                                                  head_only ? asio::const_buffer() : asio::buffer(reply.body)};
  const auto [ec, n] = co_await asio::async_write(socket, buffers, kTuple);
  co_return !ec;
}

// Read buffers of connections gone idle wait here for the next connection of this thread (an
// event loop's) to become busy, so a request costs no allocation and an idle connection holds
// no buffer. Only buffers of the usual size are kept, and only a few.
class SpareBuffers {
 public:
  void give_back(beast::flat_buffer& buffer) {
    buffer.clear();
    if (buffer.capacity() == kReadChunk && spare_.size() < kMaxSpare) {
      spare_.push_back(std::move(buffer));
      buffer = beast::flat_buffer();
    } else {
      buffer.shrink_to_fit();
    }
  }
  void take(beast::flat_buffer& buffer) {
    if (spare_.empty() || buffer.capacity() != 0) return;
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }

 private:
  static constexpr std::size_t kMaxSpare = 16;
  std::vector<beast::flat_buffer> spare_;
};

thread_local SpareBuffers spare_buffers;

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
  std::string out;  // each reply's head
  buffer.commit(asio::buffer_copy(buffer.prepare(received.size()), asio::buffer(received)));
  received = {};
  bool unread_input = false;
  while (true) {
    if (buffer.size() == 0) {
      spare_buffers.give_back(buffer);  // an idle connection holds no read buffer
      const std::size_t first = co_await wait_for_input(connection, registry, Clock::now() + limits.idle_timeout);
      if (first == 0) break;
      spare_buffers.take(buffer);
      buffer.commit(asio::buffer_copy(buffer.prepare(first), asio::buffer(connection->first_bytes(), first)));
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
        const Response refusal{head_ec == http::error::header_limit ? 431u : 400u, {}, {}};
        write_head(out, refusal, 11, false);
        co_await write_reply(socket, out, refusal, false);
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
    const Response reply = exchange.finish();
    write_head(out, reply, version, keep_alive);
    if (!co_await write_reply(socket, out, reply, head_only)) break;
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
