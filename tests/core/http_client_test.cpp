/*
 * Runs HttpClient against a local test server, a listening socket that never answers and a
 * self-signed HTTPS server. Each request's coroutine is driven to its end with block_on on an
 * AsyncRuntime, and the client is built on that runtime's blocking-pool executor. The fixture
 * helpers turn a request into either a response or the kind of CoreError it threw, so each test
 * can assert which category a failure falls into. The cases cover the response parts, bodies
 * streamed into a sink, redirects, connection reuse, failure categories, the stall limit and TLS
 * trust.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvane/core/async_runtime.h"
#include "orvane/core/core_error.h"
#include "orvane/core/http_client.h"
#include "test_http_server.h"

namespace orvane::core {
namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  HttpResponse send(const HttpClient& client, HttpRequest request) {
    return runtime_.block_on(client.send(std::move(request)));
  }
  HttpResponse get(const HttpClient& client, const std::string& url) { return runtime_.block_on(client.get(url)); }
  // Returns the kind of the CoreError thrown. A request that succeeds is recorded as a test
  // failure, and HttpSetup is returned only so that the function has a value. Any exception other
  // than CoreError propagates to the test.
  CoreError::Kind failure_of(const HttpClient& client, HttpRequest request) {
    try {
      send(client, std::move(request));
    } catch (const CoreError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "request to " << request.url << " succeeded";
    return CoreError::Kind::HttpSetup;
  }
  // Every client made here shares the runtime's blocking-pool executor. The options default to
  // empty, so redirects are not followed unless a test sets them.
  HttpClient client(HttpClientOptions options = {}) { return HttpClient(runtime_.blocking().get_executor(), options); }

  AsyncRuntime runtime_{2};
  testing::TestHttpServer server_;
};

TEST_F(HttpClientTest, GivesStatusHeadersAndBody) {
  const HttpClient c = client();
  EXPECT_EQ(get(c, server_.url("/status/204")).status, 204);
  EXPECT_EQ(get(c, server_.url("/status/503")).status, 503);
  HttpRequest post;
  post.method = "POST";
  post.url = server_.url("/echo");
  post.body = "payload";
  const HttpResponse r = send(c, post);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST payload");
  // Header lookup ignores case, so "x-TEST" finds the header that is later read as "x-test". The
  // lookup returns a pointer, which is null for a missing header.
  ASSERT_NE(r.header("x-TEST"), nullptr);
  EXPECT_EQ(*r.header("x-test"), "yes");
  EXPECT_EQ(r.header("x-missing"), nullptr);
}

// Records what the client hands to a BodySink: begin gets the announced length, if there is one,
// and each append gets a chunk. Setting fail makes append throw, so a test can show that the error
// reaches the caller.
struct RecordingSink : BodySink {
  void begin(std::optional<std::uint64_t> length) override { announced = length; }
  void append(std::span<const std::byte> chunk) override {
    if (fail) throw std::runtime_error("sink is full");
    received.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  }
  std::optional<std::uint64_t> announced;
  std::string received;
  bool fail = false;
};

TEST_F(HttpClientTest, ASinkTakesOnlySuccessfulBodiesAndItsFailureEndsTheRequest) {
  const HttpClient c = client();
  auto sink = std::make_shared<RecordingSink>();
  HttpRequest request;
  request.url = server_.url("/");
  request.sink = sink;
  HttpResponse r = send(c, request);
  EXPECT_EQ(r.body, "");
  // On success the body goes to the sink instead of r.body. The announced length of 2 matches the
  // two bytes of "ok".
  EXPECT_EQ(sink->received, "ok");
  EXPECT_EQ(sink->announced, 2u);

  auto unused = std::make_shared<RecordingSink>();
  request.url = server_.url("/missing");
  request.sink = unused;
  r = send(c, request);
  // A 404 keeps its body in the response and leaves the sink untouched.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "not here");
  EXPECT_EQ(unused->received, "");

  auto full = std::make_shared<RecordingSink>();
  full->fail = true;
  request.url = server_.url("/");
  request.sink = full;
  try {
    send(c, request);
    ADD_FAILURE() << "the sink's failure was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "sink is full");
  }
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAsked) {
  // Without follow_redirects the 302 itself is returned.
  EXPECT_EQ(get(client(), server_.url("/redirect")).status, 302);
  HttpClientOptions follow;
  follow.follow_redirects = true;
  EXPECT_EQ(get(client(follow), server_.url("/redirect")).status, 200);
}

TEST_F(HttpClientTest, ReusesConnectionsAcrossClients) {
  const HttpClient c = client();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(c, server_.url("/")).status, 200);
  EXPECT_EQ(get(client(), server_.url("/")).status, 200);
  // Three requests from one client plus one from a fresh client all reach the server on one
  // connection, so the pool outlives any single HttpClient.
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(HttpClientTest, SortsFailuresIntoTimeoutConnectAndTransport) {
  const HttpClient c = client();
  HttpRequest slow;
  slow.url = server_.url("/slow");
  slow.timeout = 200ms;
  // A total timeout that passes before the slow path answers is reported as HttpTimeout.
  EXPECT_EQ(failure_of(c, slow), CoreError::Kind::HttpTimeout);
  HttpRequest refused;
  refused.url = "http://127.0.0.1:1/";
  // A connection that is refused is reported as HttpConnect, kept apart from timeouts.
  EXPECT_EQ(failure_of(c, refused), CoreError::Kind::HttpConnect);
  for (const std::string url : {"not a url", "ftp://127.0.0.1/", ""}) {
    SCOPED_TRACE(url);
    HttpRequest bad;
    bad.url = url;
    // A URL that cannot be parsed, an unsupported scheme and an empty URL are all reported as
    // HttpTransport.
    EXPECT_EQ(failure_of(c, bad), CoreError::Kind::HttpTransport);
  }
  // libcurl would send only what comes before the NUL.
  HttpRequest cut_url;
  cut_url.url = server_.url("/") + std::string("\0/other", 7);
  // A NUL inside the URL, or in a header value below, is refused with HttpSetup before anything is
  // sent.
  EXPECT_EQ(failure_of(c, cut_url), CoreError::Kind::HttpSetup);
  HttpRequest cut_header;
  cut_header.url = server_.url("/");
  cut_header.headers.emplace_back("x-note", std::string("a\0b", 3));
  EXPECT_EQ(failure_of(c, cut_header), CoreError::Kind::HttpSetup);
}

TEST_F(HttpClientTest, AStalledTransferEndsAtItsStallLimit) {
  // A listener that never answers: the kernel completes the connection, nobody reads it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, so bind picks a free port and getsockname reads that port
  // back into address.
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel queues connections in the backlog even though accept is never called, so the client
  // connects and then receives nothing.
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  HttpRequest stalled;
  stalled.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  // With the total timeout at zero, the one-second stall limit is what ends the transfer, and that
  // too is reported as HttpTimeout.
  stalled.timeout = std::chrono::milliseconds::zero();
  stalled.stall_timeout = 1s;
  EXPECT_EQ(failure_of(client(), stalled), CoreError::Kind::HttpTimeout);
  ::close(listener);
}

// An HTTPS server with a certificate of its own, trusted only through SSL_CERT_FILE.
class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& dir) : cert_(dir / "cert.pem") {
    const std::filesystem::path key = dir / "key.pem";
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                  "-addext subjectAltName=IP:127.0.0.1 -keyout " + key.string() + " -out " +
                                  cert_.string() + " 2>/dev/null";
    if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl failed");
    const std::string serve =
        "python3 -c \"import http.server,ssl,sys,os\n"
        "s=http.server.HTTPServer(('127.0.0.1',0),http.server.SimpleHTTPRequestHandler)\n"
        "c=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[1],sys.argv[2])\n"
        "s.socket=c.wrap_socket(s.socket,server_side=True)\n"
        "print(s.server_address[1],os.getpid(),flush=True); s.serve_forever()\" " +
        cert_.string() + " " + key.string() + " 2>/dev/null";
    pipe_ = ::popen(serve.c_str(), "r");
    if (pipe_ == nullptr || std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) throw std::runtime_error("no server");
  }
  // Sends SIGTERM to the Python process, then pclose waits for the shell that popen started.
  ~TlsServer() {
    ::kill(pid_, SIGTERM);
    ::pclose(pipe_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  const std::filesystem::path& cert() const { return cert_; }

 private:
  std::filesystem::path cert_;
  FILE* pipe_ = nullptr;
  int port_ = 0;
  int pid_ = 0;
};

TEST_F(HttpClientTest, VerifiesTlsAgainstTheTrustStoreOrSslCertFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orvane-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    TlsServer tls(dir);
    HttpRequest request;
    request.url = tls.url();
    // Without SSL_CERT_FILE the self-signed certificate is not trusted, and the failed
    // verification is reported as HttpTransport.
    EXPECT_EQ(failure_of(client(), request), CoreError::Kind::HttpTransport);
    ::setenv("SSL_CERT_FILE", tls.cert().c_str(), 1);
    // The trust store is read when the client is built, so unsetting the variable right afterwards
    // still leaves this client trusting the certificate.
    const HttpClient trusting = client();
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(get(trusting, tls.url()).status, 200);
  }
  // The block has already destroyed TlsServer, so the server is stopped before its key and
  // certificate are removed.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::core
