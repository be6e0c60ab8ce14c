#include "http2_connection.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "request_pipeline.h"

namespace orvane::api {
namespace {

namespace asio = boost::asio;
using Clock = Connection::Clock;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxConcurrentStreams = 100;
constexpr std::size_t kReadChunk = 16 * 1024;
// Output is gathered up to about this size before one write.
constexpr std::size_t kWriteBatch = 64 * 1024;

std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

nghttp2_nv header_nv(const std::string& name, const std::string& value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

struct Stream {
  explicit Stream(Clock::time_point opened_at) : opened(opened_at) { request.version = 20; }

  Clock::time_point opened;
  Request request;  // until the head is complete; then the exchange holds it
  std::size_t header_bytes = 0;
  bool head_too_large = false;
  bool malformed = false;
  std::optional<Exchange> exchange;
  std::string body;
  std::string reply_body;
  std::size_t reply_sent = 0;
  bool reset = false;  // reset for its time-out, waiting to close
};

// One nghttp2 server session and its streams. Not thread-safe: used on the connection's strand.
// The callbacks run inside receive() and take_output(); none of them suspends.
class Session {
 public:
  Session(const RequestPipeline& pipeline, ConnectionLimits limits) : pipeline_(pipeline), limits_(limits) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_option* option = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0) throw std::bad_alloc();
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Session::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Session::on_header);
    nghttp2_session_callbacks_set_on_invalid_header_callback(callbacks, &Session::on_invalid_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Session::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Session::on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Session::on_stream_close);
    // Blanks around a value are trimmed, as HTTP/1.1 does, rather than refused.
    nghttp2_option_set_no_rfc9113_leading_and_trailing_ws_validation(option, 1);
    const int created = nghttp2_session_server_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) throw std::bad_alloc();
    const std::array<nghttp2_settings_entry, 2> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeaderBytes)},
    }};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  }
  ~Session() { nghttp2_session_del(session_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A protocol error ends the session: its GOAWAY is queued, and it wants nothing to read.
  void receive(const void* data, std::size_t size) {
    const auto used = nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data), size);
    if (used < 0) nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
  }

  // Appends what the session has to send, up to about one batch. False on a failure that
  // leaves nothing to do but close.
  bool take_output(std::string& out) {
    while (out.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      const auto size = nghttp2_session_mem_send(session_, &data);
      if (size < 0) return false;
      if (size == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    return true;
  }

  bool wants_read() const { return nghttp2_session_want_read(session_) != 0; }
  bool wants_write() const { return nghttp2_session_want_write(session_) != 0; }
  bool idle() const noexcept { return streams_.empty(); }
  Clock::time_point idle_since() const noexcept { return idle_since_; }

  // Streams not done within the request time-out are reset. Streams open in the order of their
  // numbers, so the oldest comes first.
  void reset_expired(Clock::time_point now) {
    for (auto& [id, stream] : streams_) {
      if (stream.opened + limits_.request_timeout > now) break;
      if (stream.reset) continue;
      stream.reset = true;
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }
  }
  Clock::time_point next_deadline() const {
    for (const auto& [id, stream] : streams_) {
      if (!stream.reset) return stream.opened + limits_.request_timeout;
    }
    return Clock::time_point::max();
  }

  // Streams up to the last one taken finish; later ones are refused, and the client may retry
  // them elsewhere. True when the GOAWAY was queued now, false when it had been before.
  bool go_away() {
    if (going_away_) return false;
    going_away_ = true;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    return true;
  }

 private:
  static Session& self(void* user_data) { return *static_cast<Session*>(user_data); }

  Stream* find(std::int32_t id) {
    const auto at = streams_.find(id);
    return at == streams_.end() ? nullptr : &at->second;
  }

  static bool is_request_head(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  }

  // Field sizes count as the header list size does: name, value and 32 bytes each.
  static bool account(Stream& stream, std::size_t name_size, std::size_t value_size) {
    stream.header_bytes += name_size + value_size + 32;
    if (stream.header_bytes > kMaxHeaderBytes) stream.head_too_large = true;
    return !stream.head_too_large;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) try {
    if (is_request_head(frame)) self(user_data).streams_.try_emplace(frame->hd.stream_id, Clock::now());
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_size,
                       const std::uint8_t* value, std::size_t value_size, std::uint8_t, void* user_data) try {
    Stream* stream = self(user_data).find(frame->hd.stream_id);
    // Trailers carry nothing that a route reads.
    if (stream == nullptr || !is_request_head(frame) || !account(*stream, name_size, value_size)) return 0;
    const std::string_view key = text_of(name, name_size);
    const std::string_view text = text_of(value, value_size);
    if (key == ":method") {
      stream->request.method = text;
    } else if (key == ":path") {
      stream->request.target = text;
    } else if (!key.starts_with(':')) {
      stream->request.headers.add(std::string(key), std::string(trim_blanks(text)));
    }
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  // A field that HTTP/2 forbids: the request is refused with 400, as HTTP/1.1's parser does,
  // except in Authorization, whose check refuses such a value like a missing header (401).
  static int on_invalid_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                               std::size_t name_size, const std::uint8_t* value, std::size_t value_size, std::uint8_t,
                               void* user_data) try {
    Stream* stream = self(user_data).find(frame->hd.stream_id);
    if (stream == nullptr || !is_request_head(frame) || !account(*stream, name_size, value_size)) return 0;
    if (text_of(name, name_size) == "authorization") {
      stream->request.headers.add("authorization", std::string(trim_blanks(text_of(value, value_size))));
    } else {
      stream->malformed = true;
    }
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) try {
    Session& session = self(user_data);
    Stream* stream = session.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (is_request_head(frame)) session.start(frame->hd.stream_id, *stream);
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) && end_stream) {
      session.end_of_request(frame->hd.stream_id, *stream);
    }
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  static int on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                                std::size_t size, void* user_data) try {
    Session& session = self(user_data);
    Stream* stream = session.find(id);
    // A body that no route wants, or that comes after the reply, is dropped as it arrives.
    if (stream == nullptr || !stream->exchange || !stream->exchange->wants_body()) return 0;
    if (stream->body.size() + size > kMaxBodyBytes) {
      stream->body = {};
      stream->exchange->refuse_body(413);
      session.respond(id, *stream);
      return 0;
    }
    stream->body.append(reinterpret_cast<const char*>(data), size);
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) try {
    Session& session = self(user_data);
    session.streams_.erase(id);
    if (session.streams_.empty()) session.idle_since_ = Clock::now();
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  static ssize_t read_reply_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                                 std::uint32_t* flags, nghttp2_data_source* source, void*) {
    Stream& stream = *static_cast<Stream*>(source->ptr);
    const std::size_t count = std::min(length, stream.reply_body.size() - stream.reply_sent);
    std::copy_n(stream.reply_body.data() + stream.reply_sent, count, buffer);
    stream.reply_sent += count;
    if (stream.reply_sent == stream.reply_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  // The head is complete: the layers and the route decide at once, unless they want the body.
  void start(std::int32_t id, Stream& stream) {
    if (stream.head_too_large || stream.malformed) {
      submit(id, stream, Response{stream.head_too_large ? 431u : 400u, {}, {}}, false);
      return;
    }
    Exchange& exchange = stream.exchange.emplace(pipeline_, std::move(stream.request));
    if (!exchange.wants_body()) {
      respond(id, stream);
      return;
    }
    const Headers& headers = exchange.request().headers;
    if (const std::string* length = headers.find("content-length")) {
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (ec == std::errc() && end == length->data() + length->size() && value > kMaxBodyBytes) {
        exchange.refuse_body(413);
        respond(id, stream);
        return;
      }
    }
    if (const std::string* expect = headers.find("expect"); expect != nullptr && *expect == "100-continue") {
      const std::string status = ":status";
      const std::string hundred = "100";
      const nghttp2_nv proceed = header_nv(status, hundred);
      nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, id, nullptr, &proceed, 1, nullptr);
    }
  }

  void end_of_request(std::int32_t id, Stream& stream) {
    if (!stream.exchange || !stream.exchange->wants_body()) return;
    stream.exchange->take_body(std::move(stream.body));
    respond(id, stream);
  }

  void respond(std::int32_t id, Stream& stream) {
    const bool head_only = stream.exchange->head_only();
    submit(id, stream, stream.exchange->finish(), head_only);
  }

  void submit(std::int32_t id, Stream& stream, Response reply, bool head_only) {
    std::vector<std::pair<std::string, std::string>> fields;
    fields.reserve(reply.headers.list().size() + 2);
    fields.emplace_back(":status", std::to_string(reply.status));
    for (const Header& header : reply.headers.list()) {
      std::string name = header.name;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      fields.emplace_back(std::move(name), header.value);
    }
    // A HEAD reply keeps the length of the GET reply it stands for.
    if (reply.status != 204 && reply.status != 304) fields.emplace_back("content-length", std::to_string(reply.body.size()));
    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size());
    for (const auto& [name, value] : fields) nva.push_back(header_nv(name, value));

    stream.reply_body = head_only ? std::string() : std::move(reply.body);
    stream.reply_sent = 0;
    nghttp2_data_provider body{};
    body.source.ptr = &stream;
    body.read_callback = &Session::read_reply_body;
    nghttp2_submit_response(session_, id, nva.data(), nva.size(), stream.reply_body.empty() ? nullptr : &body);
  }

  const RequestPipeline& pipeline_;
  const ConnectionLimits limits_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, Stream> streams_;  // map nodes stay put: the reply bodies' sources point at them
  Clock::time_point idle_since_ = Clock::now();
  bool going_away_ = false;
};

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection,
                                  std::shared_ptr<const RequestPipeline> pipeline,
                                  std::shared_ptr<ConnectionRegistry> registry, ConnectionLimits limits,
                                  std::string received) {
  Session session(*pipeline, limits);
  session.receive(received.data(), received.size());
  received = {};
  std::string out;
  std::vector<char> buffer;
  while (true) {
    session.reset_expired(Clock::now());

    // Everything the session has to say goes out before the next read.
    bool failed = false;
    while (!failed && session.wants_write()) {
      out.clear();
      if (!session.take_output(out)) {
        failed = true;
      } else if (!out.empty()) {
        connection->set_deadline(Clock::now() + limits.request_timeout);
        const auto [ec, n] = co_await asio::async_write(connection->socket(), asio::buffer(out), kTuple);
        failed = static_cast<bool>(ec);
      }
    }
    if (failed || !session.wants_read()) break;

    if (session.idle()) {
      out = {};
      buffer = {};  // an idle connection holds no buffers of ours
      if (!co_await wait_for_input(connection, registry, session.idle_since() + limits.idle_timeout)) {
        session.go_away();
        continue;
      }
    }
    // Checked here, with no suspension before the read: a drain that begins later wakes it.
    if (registry->draining() && session.go_away()) continue;
    connection->set_deadline(session.idle() ? session.idle_since() + limits.idle_timeout : session.next_deadline());
    buffer.resize(kReadChunk);
    connection->set_interruptible(true);
    const auto [ec, n] = co_await connection->socket().async_read_some(asio::buffer(buffer), kTuple);
    connection->set_interruptible(false);
    if (ec == asio::error::operation_aborted) continue;  // a deadline or a drain, looked at above
    if (ec) break;
    session.receive(buffer.data(), n);
  }
  connection->close();
}

}  // namespace orvane::api
