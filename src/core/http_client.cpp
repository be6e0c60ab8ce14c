/*
 * Sends HTTP requests through libcurl on a blocking pool so that coroutines can await them.
 * HttpClient keeps its options and CA paths in a Shared object; send packs it with the request
 * into a Transfer, which run_blocking moves onto the pool. There perform builds one easy handle
 * and attaches the process-wide connection share and the body and header callbacks. It then runs
 * the transfer. write_body and write_header fill the HttpResponse through BodyState and HeadState
 * on that thread, and an exception in write_body is stored and rethrown once curl_easy_perform
 * returns.
 */
#include "orvane/core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "orvane/core/blocking.h"
#include "orvane/core/core_error.h"

namespace orvane::core {

// Read-only after construction and held through shared_ptr, so a Transfer still running on the
// pool keeps it alive after its HttpClient is gone.
struct HttpClient::Shared {
  HttpClientOptions options;
  // Read once per client from SSL_CERT_FILE and SSL_CERT_DIR; when absent, no CA option is set and
  // libcurl keeps its own defaults.
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
};

namespace {

// An empty variable counts as unset, so an empty path never reaches libcurl.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// One pool of connections, DNS answers and TLS sessions for the whole process: clients are
// made per task (a pull makes its own), and a new handshake per client would cost more than the
// transfer of a small image. libcurl reuses a connection only for a request with the same TLS
// settings; credentials travel per request.
struct ConnectionPool {
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by curl_lock_data, so a DNS lookup does not wait on
  // connection or TLS-session access.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

// The access mode is ignored, so shared and exclusive access both take the same mutex.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ConnectionPool*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<ConnectionPool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// The static is initialised by the first call, with the thread safety C++ gives local statics;
// when the lambda throws, it stays uninitialised and the next call tries again.
CURLSH* connection_pool() {
  // Never freed: transfers may still run while the process exits.
  static ConnectionPool* const pool = [] {
    auto* made = new ConnectionPool;
    CURLSH* s = curl_share_init();
    // The lock callbacks and their data are set before any data kind is shared, and the && chain
    // stops at the first failing call.
    const bool ok = s != nullptr && curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_USERDATA, made) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) throw CoreError(CoreError::Kind::HttpSetup, "cannot set up the connection pool");
    made->share = s;
    return made;
  }();
  return pool->share;
}

// Per-transfer state for write_body, living on perform's stack while curl_easy_perform runs.
struct BodyState {
  CURL* easy;
  std::string* body;
  BodySink* sink;
  // Absent means no limit on the body.
  std::optional<std::size_t> max_bytes;
  bool started = false;
  bool to_sink = false;
  std::size_t received = 0;
  long status = 0;
  // An exception from the sink or the size check, kept here because it must not cross libcurl's C
  // frames; perform rethrows it.
  std::exception_ptr failure{};
};

// Bounded: the header is the peer's word.
std::optional<std::uint64_t> announced_length(CURL* easy) {
  // A length of -1, like a failing getinfo, means the length is unknown.
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return std::nullopt;
  // Capped at 2^30 bytes, e.g. an announced 5 GiB reserves only 1 GiB.
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(length), std::uint64_t{1} << 30);
}

// Growing a large body chunk by chunk costs more in page faults than the transfer itself, so the
// first chunk reserves what Content-Length announces.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<BodyState*>(user);
  const std::size_t bytes = size * count;
  try {
    if (!state->started) {
      state->started = true;
      long status = 0;
      // Read at the first chunk; only a 2xx body goes to a sink, so an error page, e.g. a 404's,
      // stays in response.body.
      curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
      state->status = status;
      state->to_sink = state->sink != nullptr && status >= 200 && status < 300;
      const std::optional<std::uint64_t> length = announced_length(state->easy);
      if (state->to_sink) {
        state->sink->begin(length);
      } else if (length) {
        // Only the in-memory body is pre-sized; a sink learns the length through begin instead.
        state->body->reserve(static_cast<std::size_t>(*length));
      }
    }
    state->received += bytes;
    // Checked on the running total before the chunk is stored: with a limit of 100 and chunks of
    // 60 and 50, the second is refused at 110.
    if (state->max_bytes && state->received > *state->max_bytes) {
      // Carries the status so callers can still see which response was too large.
      throw CoreError(CoreError::Kind::HttpTransport,
                      "response body exceeds " + std::to_string(*state->max_bytes) + " bytes", state->status);
    }
    if (state->to_sink) {
      state->sink->append(std::as_bytes(std::span<const char>(data, bytes)));
    } else {
      state->body->append(data, bytes);
    }
  } catch (...) {
    state->failure = std::current_exception();
    // Returning fewer bytes than given makes curl_easy_perform fail with a write error, which
    // perform replaces with the stored exception.
    return 0;  // aborts the transfer
  }
  return bytes;
}

// Also strips the CR and LF that end each header line.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

struct HeadState {
  CURL* easy;
  HttpHeaders* headers;
  std::optional<long> complete;  // the status, once the final response's head has ended
};

// Called once per header line of every response, redirects and interim ones included: a status
// line starts the headers afresh so that only the final response's remain.
std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HeadState*>(user);
  HttpHeaders* headers = state->headers;
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();
    state->complete.reset();
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) state->complete = status;
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers->emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  // Returning the full size tells libcurl the line was consumed; anything less would abort the
  // transfer.
  return size * count;
}

// Let unique_ptr free the easy handle and header list on every exit from perform, throws included.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Blocking: one easy handle per request, its connection kept in the process's pool.
HttpResponse perform(std::shared_ptr<const HttpClient::Shared> shared, const HttpRequest& request) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw CoreError(CoreError::Kind::HttpSetup, "cannot create a transfer handle");
  CURL* h = easy.get();
  const HttpClientOptions& options = shared->options;
  // libcurl writes its message here on failure; zero-filled so an unused buffer shows as empty.
  char error[CURL_ERROR_SIZE] = {};
  HttpResponse response;

  // libcurl reads these texts only up to a NUL: another URL or header than the one given.
  const auto holds_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  bool unsendable = holds_nul(request.url) || holds_nul(request.method);
  for (const auto& [name, value] : request.headers) unsendable = unsendable || holds_nul(name) || holds_nul(value);
  if (unsendable) throw CoreError(CoreError::Kind::HttpSetup, "a NUL byte in the request's URL, method or headers");

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, since transfers run on several threads at
  // once.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Throws here only if the constructor's own call did not already build the share.
  curl_easy_setopt(h, CURLOPT_SHARE, connection_pool());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // A URL of any other scheme is refused by libcurl.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // HTTP/1.1 also where TLS could agree on HTTP/2: the requests on a connection go one at a
  // time here, so HTTP/2's framing and flow control only cost (a 64 MB image pull is a fifth
  // slower over it).
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // The request's own timeout wins over the client's, e.g. a 30 s request timeout over a 10 s
  // default gives 30000 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(options.timeout).count()));
  if (request.stall_timeout) {
    // Below 1 byte per second for LOW_SPEED_TIME, which libcurl counts in seconds, the transfer
    // fails as timed out, even under a long total timeout.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout->count()));
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // At most 10 redirects, each only to http or https.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (shared->ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, shared->ca_file->c_str());
  if (shared->ca_dir) curl_easy_setopt(h, CURLOPT_CAPATH, shared->ca_dir->c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  // Without a sink the body goes to response.body; both states must outlive curl_easy_perform,
  // which they do on this frame.
  BodyState body_state{h, &response.body, request.sink.get(), request.max_body_bytes};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_state);
  // A sink is given for large downloads: fewer, larger reads cut the per-chunk cost.
  if (request.sink) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, write_header);
  HeadState head_state{h, &response.headers, std::nullopt};
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head_state);

  const std::string& method = request.method;
  // POST, PUT and PATCH count as sending a body even when it is empty; any other method with a
  // non-empty body does too, e.g. a DELETE with a body.
  const bool sends_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  // A GET with a body falls through to CUSTOMREQUEST, so it is sent as GET together with its body.
  if (method == "GET" && !sends_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (sends_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // libcurl does not copy POSTFIELDS, so request.body must stay unchanged until
    // curl_easy_perform returns; the explicit size, set first, lets the body hold NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // No "Expect: 100-continue" round trip before a body.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // Once an append fails, list is null and the remaining appends are skipped, so the check after
    // the loop reports it.
    if (list != nullptr) list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  if (list == nullptr) throw CoreError(CoreError::Kind::HttpSetup, "out of memory for request headers");
  headers.reset(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  const CURLcode rc = curl_easy_perform(h);
  // A callback's own exception wins over libcurl's code, which would then say only that the write
  // failed.
  if (body_state.failure) std::rethrow_exception(body_state.failure);
  if (rc != CURLE_OK) {
    // The error buffer's text is more specific than the generic text for the code, so it is used
    // whenever libcurl filled it.
    const std::string detail = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
    CoreError::Kind kind = CoreError::Kind::HttpTransport;
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      kind = CoreError::Kind::HttpTimeout;
    } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
      kind = CoreError::Kind::HttpConnect;
    }
    // head_state.complete is set only once the final head has ended, so a failure while reading
    // the body carries its status, e.g. 200, and an earlier one carries none.
    throw CoreError(kind, detail, head_state.complete);
  }
  // The status of the last response, after any redirects were followed.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

// std::ranges::equal also compares lengths, so texts of different lengths never match; folding
// goes through std::tolower byte by byte.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::once_flag http_initialised;

// The blocking work of one request; owns what it needs, since it may outlive its caller.
struct Transfer {
  std::shared_ptr<const HttpClient::Shared> shared;
  HttpRequest request;
  // The Transfer is moved onto the pool and owns its request and a share of the client's state, so
  // it may outlive the awaiting coroutine.
  HttpResponse operator()() const { return perform(shared, request); }
};

}  // namespace

// Any code not listed gives a fixed placeholder text instead of failing.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// For a repeated header the first one wins; null when absent, and the pointer stays valid only as
// long as the response and its headers are unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

void init_http() {
  // call_once runs libcurl's global setup once per process; if it throws, the flag stays unset and
  // the next init_http tries again.
  std::call_once(http_initialised, [] {
    const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw CoreError(CoreError::Kind::HttpSetup, curl_easy_strerror(rc));
  });
}

HttpClient::HttpClient(boost::asio::thread_pool::executor_type pool, HttpClientOptions options) : pool_(pool) {
  init_http();
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->ca_file = env_text("SSL_CERT_FILE");
  shared->ca_dir = env_text("SSL_CERT_DIR");
  connection_pool();  // fails here, not in the first request
  // shared_ is set only after every step above has succeeded.
  shared_ = std::move(shared);
}

boost::asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) const {
  // Nothing in the Transfer refers back to this client, so the work may finish after the client is
  // destroyed.
  return run_blocking(pool_, Transfer{shared_, std::move(request)});
}

// A plain GET with every other field left at HttpRequest's defaults.
boost::asio::awaitable<HttpResponse> HttpClient::get(std::string url) const {
  HttpRequest request;
  request.url = std::move(url);
  return send(std::move(request));
}

}  // namespace orvane::core
