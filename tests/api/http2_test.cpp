// HTTP/2 with prior knowledge on the server's one port: real clients (curl, h2load, nghttp)
// for the routes and the limits, and frames written by hand where the test must control what
// the client does between frames (a drain mid-request, a stalled stream, an idle connection).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "orvane/core/child_process.h"
#include "run_command.h"
#include "running_server.h"

namespace orvane::api {
namespace {

using testing::RunningServer;

// Accepted by the running server for a token, as the first test shows. Its length is used as
// content-length in the hand-written requests.
constexpr std::string_view kCredentials = R"({"api_key":"dev","api_secret":"dev-secret"})";

std::string base_url(const RunningServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

// The parts of one curl reply: status, HTTP version, header lines and body.
struct CurlReply {
  int status = 0;
  std::string version;
  std::string head;  // the reply's header lines
  std::string body;
};

// One request with curl over HTTP/2 with prior knowledge, bounded in time.
CurlReply curl_h2(const RunningServer& server, std::vector<std::string> args, const std::string& path) {
  // Headers go to stderr through --dump-header, and --write-out adds a last stdout line "status
  // version" after the body.
  std::vector<std::string> argv{"curl", "--http2-prior-knowledge", "--silent", "--max-time", "20",
                                "--dump-header", "/dev/stderr", "--write-out", "\n%{http_code} %{http_version}"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(base_url(server) + path);
  const core::ProcessResult result = orvane::testing::run_command(argv);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  CurlReply reply;
  // Worked example: a stdout of `{..}\n200 2` gives the body `{..}`, status 200 and version "2".
  // An empty body gives last_line 0 and an empty string.
  const std::size_t last_line = result.stdout_text.rfind('\n');
  reply.body = result.stdout_text.substr(0, last_line);
  std::sscanf(result.stdout_text.c_str() + last_line + 1, "%d", &reply.status);
  // The space after the status code comes after last_line, so find starts there to reach the
  // version.
  reply.version = result.stdout_text.substr(result.stdout_text.find(' ', last_line) + 1);
  reply.head = result.stderr_text;
  return reply;
}

TEST(Http2, CurlWithPriorKnowledgeIsServedByTheRouterAndItsLayers) {
  RunningServer server;
  const CurlReply live = curl_h2(server, {}, "/health/live");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.version, "2");
  EXPECT_EQ(live.body, R"({"status":"ok","version":"0.1.0"})");
  // The CORS header shows that the middleware layers also run for HTTP/2 requests.
  EXPECT_NE(live.head.find("access-control-allow-origin: *"), std::string::npos) << live.head;

  const CurlReply token = curl_h2(server, {"-H", "content-type: application/json", "--data-binary", std::string(kCredentials)},
                                  "/auth/token");
  EXPECT_EQ(token.status, 200);
  EXPECT_NE(token.body.find(R"("token_type":"Bearer")"), std::string::npos) << token.body;

  const CurlReply head = curl_h2(server, {"--head"}, "/health/live");
  EXPECT_EQ(head.status, 200);
  // 33 is the length of the live body above, sent without the body itself.
  EXPECT_NE(head.head.find("content-length: 33"), std::string::npos) << head.head;

  EXPECT_EQ(curl_h2(server, {}, "/api/v1/nothing").status, 404);
  EXPECT_EQ(curl_h2(server, {"-X", "PUT"}, "/api/v1/deployments").status, 405);
  // The string is split so that "b" is not read as part of the \x7f escape. A value holding that
  // control byte is answered as a missing header, not a malformed one.
  const CurlReply unauthorized = curl_h2(server, {"-H", "authorization: Bearer a\x7f" "b"}, "/api/v1/deployments");
  EXPECT_EQ(unauthorized.status, 401);
  EXPECT_EQ(unauthorized.body, R"({"error":"unauthorized","message":"Unauthorized: Missing Authorization header"})");
}

TEST(Http2, BodyAndHeaderLimitsAreThoseOfHttp1) {
  RunningServer server;
  // The file name carries the process id, so test processes running at the same time write
  // separate files.
  const std::filesystem::path body_file =
      std::filesystem::temp_directory_path() / ("orvane-h2-body-" + std::to_string(getpid()));
  std::string at_limit(kCredentials);
  // The credentials padded with spaces to exactly 2 MiB (2097152 bytes). Trailing whitespace is
  // valid JSON, so the padding still yields a token.
  at_limit.resize(2 * 1024 * 1024, ' ');
  const auto post = [&](const std::string& body) {
    std::ofstream(body_file, std::ios::binary | std::ios::trunc) << body;
    return curl_h2(server, {"-H", "content-type: application/json", "--data-binary", "@" + body_file.string()},
                   "/auth/token")
        .status;
  };
  EXPECT_EQ(post(at_limit), 200);
  // One byte over the limit gives 413. A 9000-byte header value below gives 431.
  EXPECT_EQ(post(at_limit + " "), 413);
  std::filesystem::remove(body_file);

  EXPECT_EQ(curl_h2(server, {"-H", "x-large: " + std::string(9000, 'a')}, "/health/live").status, 431);
}

TEST(Http2, ManyStreamsAtOnceWithinTheAdvertisedLimit) {
  RunningServer server;
  const core::ProcessResult settings =
      orvane::testing::run_command({"timeout", "20", "nghttp", "--no-dep", "-nv", base_url(server) + "/health/live"});
  EXPECT_NE(settings.stdout_text.find("SETTINGS_MAX_CONCURRENT_STREAMS(0x03):100"), std::string::npos)
      << settings.stdout_text;

  // More streams asked for than allowed: the client keeps to the server's limit.
  const core::ProcessResult load = orvane::testing::run_command(
      {"timeout", "60", "h2load", "-n", "3000", "-c", "4", "-m", "150", base_url(server) + "/health/live"});
  EXPECT_NE(load.stdout_text.find("3000 total, 3000 started, 3000 done, 3000 succeeded"), std::string::npos)
      << load.stdout_text;
  EXPECT_NE(load.stdout_text.find("status codes: 3000 2xx"), std::string::npos) << load.stdout_text;
}

// A client that writes frames itself: the connection preface and SETTINGS, then what the test
// sends; literal header fields need no compression state.
class FrameClient {
 public:
  // One HTTP/2 frame as read back: the 9-byte header fields plus the payload.
  struct Frame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
  };
  // The HTTP/2 frame type codes that the tests send or look for.
  static constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPing = 6, kGoaway = 7;
  // END_STREAM and ACK share bit 1; which one it means depends on the frame type.
  static constexpr std::uint8_t kEndStream = 1, kAck = 1, kEndHeaders = 4;

  // The preface bytes and an empty SETTINGS frame must come first, before any other frame, on an
  // HTTP/2 connection. A failed connect throws.
  explicit FrameClient(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    send_bytes("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    send(kSettings, 0, 0, {});
  }
  ~FrameClient() { close(fd_); }

  // Builds the 9-byte header: a 24-bit length, the type, the flags and a 31-bit stream id, all
  // big-endian. For example, an 8-byte PING on stream 0 starts 00 00 08 06 00 00 00 00 00.
  void send(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
    std::string frame;
    const std::size_t size = payload.size();
    for (int shift : {16, 8, 0}) frame.push_back(static_cast<char>((size >> shift) & 0xff));
    frame.push_back(static_cast<char>(type));
    frame.push_back(static_cast<char>(flags));
    for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<char>((stream >> shift) & 0xff));
    send_bytes(frame + payload);
  }
  // Each field is coded as a literal with a new name and no indexing: a zero byte, then the length
  // and text of the name and the value.
  void send_headers(std::uint32_t stream, const std::vector<std::pair<std::string, std::string>>& fields,
                    bool end_stream) {
    std::string block;
    for (const auto& [name, value] : fields) {  // literal, not indexed, short lengths
      block += '\0';
      // A length takes one byte whose top bit is the Huffman flag, so names and values must stay
      // under 127 bytes.
      block += static_cast<char>(name.size());
      block += name;
      block += static_cast<char>(value.size());
      block += value;
    }
    send(kHeaders, kEndHeaders | (end_stream ? kEndStream : 0), stream, block);
  }
  // A round trip: every frame sent before it has been processed when the answer comes.
  void sync() {
    // The server must acknowledge a PING and handles frames in order. Frames that arrive before
    // the acknowledgement are kept in seen_, so that next() returns them first.
    send(kPing, 0, 0, "12345678");
    while (true) {
      const std::optional<Frame> frame = next();
      if (!frame) throw std::runtime_error("closed before the PING answer");
      if (frame->type == kPing && (frame->flags & kAck) != 0) return;
      seen_.push_back(*frame);
    }
  }

  // The next frame other than SETTINGS (which is acknowledged), or none at the end of the
  // connection; throws when nothing comes within the bound.
  std::optional<Frame> next() {
    // Frames kept by sync() are returned first, in the order they arrived.
    if (!seen_.empty()) {
      Frame frame = seen_.front();
      seen_.erase(seen_.begin());
      return frame;
    }
    while (true) {
      // A closed connection gives nullopt. A silent one throws from read_exactly after 10 seconds.
      std::optional<std::string> head = read_exactly(9);
      if (!head) return std::nullopt;
      const auto byte = [&](int i) { return static_cast<std::uint8_t>((*head)[i]); };
      Frame frame;
      const std::size_t size = (byte(0) << 16) | (byte(1) << 8) | byte(2);
      frame.type = byte(3);
      frame.flags = byte(4);
      // The top bit of the stream id is reserved and is masked off.
      frame.stream = ((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
      std::optional<std::string> payload = read_exactly(size);
      if (!payload) return std::nullopt;
      frame.payload = std::move(*payload);
      if (frame.type == kSettings) {
        // A SETTINGS frame from the server is acknowledged, its acknowledgement of ours is only
        // skipped, and neither is returned.
        if ((frame.flags & kAck) == 0) send(kSettings, kAck, 0, {});
        continue;
      }
      return frame;
    }
  }
  // The next frame of this type, skipping others.
  std::optional<Frame> next_of(std::uint8_t type) {
    // Frames of other types are dropped, not kept for later calls.
    for (std::optional<Frame> frame = next(); frame; frame = next()) {
      if (frame->type == type) return frame;
    }
    return std::nullopt;
  }

 private:
  void send_bytes(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A short write
    // also throws.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("send failed");
    }
  }
  std::optional<std::string> read_exactly(std::size_t count) {
    while (buffer_.size() < count) {
      pollfd pfd{fd_, POLLIN, 0};
      // Throws when poll times out or fails.
      if (poll(&pfd, 1, 10000) <= 0) throw std::runtime_error("timed out waiting for the server");
      char chunk[65536];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      // Zero means the peer closed the connection; a negative value is a receive error. Both end
      // the read with nullopt.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    // Bytes beyond count stay in buffer_ as the start of the next frame.
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

  int fd_ = -1;
  std::string buffer_;
  std::vector<Frame> seen_;
};

// Reads a big-endian 32-bit value at offset at. GOAWAY carries the last stream id, then the error
// code; RST_STREAM carries only the error code.
std::uint32_t word(const std::string& payload, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(payload[at + i]);
  return value;
}

// The content-length equals the credentials' length, so the request is complete only after all of
// those bytes arrive.
std::vector<std::pair<std::string, std::string>> token_request_head() {
  return {{":method", "POST"},
          {":scheme", "http"},
          {":path", "/auth/token"},
          {":authority", "127.0.0.1"},
          {"content-type", "application/json"},
          {"content-length", std::to_string(kCredentials.size())}};
}

TEST(Http2, DrainSendsGoawayAndFinishesTheStreamInProgress) {
  RunningServer server;
  FrameClient client(server.port());
  client.send_headers(1, token_request_head(), false);
  // Only the first 10 bytes of the body are sent. sync() makes sure the server holds the open
  // stream before the drain starts.
  client.send(FrameClient::kData, 0, 1, std::string(kCredentials.substr(0, 10)));
  client.sync();

  server.shutdown();
  const auto goaway = client.next_of(FrameClient::kGoaway);
  ASSERT_TRUE(goaway);
  EXPECT_EQ(word(goaway->payload, 0), 1u);  // the last stream taken: this one
  EXPECT_EQ(word(goaway->payload, 4), 0u);  // NO_ERROR
  EXPECT_FALSE(server.wait_stopped(std::chrono::milliseconds(200)));  // still draining

  // The remaining bytes end the stream, and the request is answered even though the drain began
  // before they arrived.
  client.send(FrameClient::kData, FrameClient::kEndStream, 1, std::string(kCredentials.substr(10)));
  const auto reply = client.next_of(FrameClient::kHeaders);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->stream, 1u);
  EXPECT_EQ(static_cast<std::uint8_t>(reply->payload[0]), 0x88);  // ":status: 200", indexed
  // The reply's DATA frames are skipped, and then the connection closes with no further HEADERS.
  EXPECT_FALSE(client.next_of(FrameClient::kHeaders));  // the rest of the reply, then the end
  EXPECT_TRUE(server.wait_stopped(std::chrono::seconds(5)));
}

TEST(Http2, AStalledStreamIsResetAndAnIdleConnectionGoesAway) {
  ConnectionLimits limits;
  // The request limit is shorter than the idle limit, so the stalled stream is reset before the
  // connection goes idle.
  limits.request_timeout = std::chrono::milliseconds(200);
  limits.idle_timeout = std::chrono::milliseconds(400);
  RunningServer server(limits);
  FrameClient client(server.port());
  client.send_headers(1, token_request_head(), false);  // the body never comes
  const auto reset = client.next_of(FrameClient::kRstStream);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->stream, 1u);
  // Only the stream is reset; the connection stays open.
  EXPECT_EQ(word(reset->payload, 0), 8u);  // CANCEL

  // The connection still serves, and goes away once it has had no stream for the idle limit.
  client.send_headers(3, {{":method", "GET"}, {":scheme", "http"}, {":path", "/health/live"}, {":authority", "x"}},
                      true);
  const auto reply = client.next_of(FrameClient::kHeaders);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->stream, 3u);
  const auto goaway = client.next_of(FrameClient::kGoaway);
  ASSERT_TRUE(goaway);
  // The GOAWAY comes once the connection has had no stream for the idle limit, and it names 3 as
  // the last stream taken.
  EXPECT_EQ(word(goaway->payload, 0), 3u);
  EXPECT_FALSE(client.next());  // closed
}

}  // namespace
}  // namespace orvane::api
