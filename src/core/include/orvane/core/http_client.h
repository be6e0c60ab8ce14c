#pragma once
// The one HTTP client of the system (libcurl underneath). Each request runs on the blocking
// pool; the requests of all clients share one connection pool, DNS cache and TLS sessions. HTTPS is
// verified against the system's trust store, or the file and directory that SSL_CERT_FILE and
// SSL_CERT_DIR name (read when the client is built). Redirects are followed only when asked.
// Thread-safe: any number of requests may run at once.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/core/version.h"

namespace orvane::core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Takes the body of a successful (2xx) response piece by piece in place of HttpResponse::body,
// so that a large download lands once, where it is used; other responses keep their body.
// Called on the pool thread that runs the request; an exception aborts the transfer and is
// rethrown by send.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The announced Content-Length, capped at 1 GiB (it is the peer's word): a size to reserve.
  virtual void begin(std::optional<std::uint64_t> content_length) = 0;
  virtual void append(std::span<const std::byte> chunk) = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent when not empty, or always for POST, PUT and PATCH
  std::optional<std::chrono::milliseconds> timeout;  // overrides the client's time-out; zero: none
  // Gives up (HttpTimeout) when the transfer moves no byte for this long.
  std::optional<std::chrono::seconds> stall_timeout;
  std::shared_ptr<BodySink> sink;
  // A response body (or sink content) longer than this fails the request (HttpTransport).
  std::optional<std::size_t> max_body_bytes;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final response, names as the server wrote them
  std::string body;
  // The first header of that name, compared without regard to letter case; nullptr when absent.
  const std::string* header(std::string_view name) const;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{30'000};  // the whole request, connection included
  std::chrono::milliseconds connect_timeout{10'000};
  bool follow_redirects = false;  // at most 10 hops when on
  std::string user_agent = "orvane/" + std::string(kVersion);
};

// The standard reason phrase of a status code ("Service Unavailable"), or "<unknown status code>".
std::string_view reason_phrase(long status);

// Sets up libcurl for the process. Call once before threads start (AsyncRuntime does); later
// calls do nothing.
void init_http();

class HttpClient {
 public:
  // Throws CoreError HttpSetup when libcurl cannot be set up.
  explicit HttpClient(boost::asio::thread_pool::executor_type pool, HttpClientOptions options = {});

  // Any status is a response; only a failure to get one throws: CoreError HttpTimeout when the
  // time-out passes, HttpConnect when no connection could be made (name lookup, refusal),
  // HttpTransport for everything else (invalid URL, TLS, a broken transfer). A failure after the
  // response's head arrived carries its status (CoreError::response_status).
  boost::asio::awaitable<HttpResponse> send(HttpRequest request) const;
  boost::asio::awaitable<HttpResponse> get(std::string url) const;

  struct Shared;

 private:
  boost::asio::thread_pool::executor_type pool_;
  std::shared_ptr<const Shared> shared_;
};

}  // namespace orvane::core
