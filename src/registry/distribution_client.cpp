/*
 * Implements the registry distribution protocol as coroutines over the client's one HTTP client. A
 * manifest pull runs pull_manifest, fetch_manifest, send_authorized, then send_following;
 * fetch_blob takes the same path with a streaming BlobReceiver as the body sink. send_authorized
 * reads the per-registry RegistryAuth from the client under its mutex and sends. On a 401 it gets
 * a Bearer token or Basic value, stores it with set_authorization and retries once, so later
 * requests start with the value that last worked. Every coroutine takes the client by shared_ptr,
 * which keeps it alive across suspensions, and protocol failures are raised through fail as
 * RegistryError Distribution.
 */
#include "distribution_client.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "auth_challenge.h"
#include "orvane/core/base64.h"
#include "orvane/core/core_error.h"
#include "orvane/registry/digest.h"
#include "orvane/registry/registry_error.h"
#include "orvane/spec/json_reader.h"

namespace orvane::registry {
namespace {

namespace asio = boost::asio;
// At hop 10 a further redirect fails, so one request makes at most 11 sends: the first and ten
// redirects.
constexpr int kMaxRedirects = 10;
// Sent on every manifest request so the registry may answer with an image manifest or an index, in
// Docker or OCI form; fetch_manifest then tells them apart.
constexpr std::string_view kManifestAccept =
    "application/vnd.docker.distribution.manifest.v2+json, "
    "application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.oci.image.manifest.v1+json, "
    "application/vnd.oci.image.index.v1+json";

[[noreturn]] void fail(std::string text) { throw RegistryError(RegistryError::Kind::Distribution, text); }

// scheme://host:port, so that two URLs can be compared by where they go.
std::string origin_of(const boost::urls::url_view& url) {
  return std::string(url.scheme()) + "://" + std::string(url.encoded_host_and_port());
}

boost::urls::url parse_url(std::string_view text) {
  // Relative references are accepted too, since a Location header may be relative; send_following
  // resolves them against the request URL.
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) fail("invalid URL " + std::string(text));
  return boost::urls::url(*parsed);
}

// The code and message of a registry's error document, if it is one.
std::string error_detail(const core::HttpResponse& response) {
  nlohmann::ordered_json document;
  try {
    document = spec::read_json_value(response.body);
  } catch (const spec::ReadError&) {
    return {};
  }
  // Only the first entry of "errors" is used: code MANIFEST_UNKNOWN with message "manifest
  // unknown" yields " (MANIFEST_UNKNOWN: manifest unknown)". A body that is not JSON or not of
  // this shape yields the empty text, so the result can always be appended to a message.
  if (document.is_object() && document.contains("errors") && document["errors"].is_array() &&
      !document["errors"].empty() && document["errors"][0].is_object()) {
    const nlohmann::ordered_json& first = document["errors"][0];
    std::string text;
    if (first.contains("code") && first["code"].is_string()) text = first["code"].get<std::string>();
    if (first.contains("message") && first["message"].is_string()) text += ": " + first["message"].get<std::string>();
    if (!text.empty()) return " (" + text + ")";
  }
  return {};
}

[[noreturn]] void fail_status(const core::HttpResponse& response, std::string_view what) {
  fail("registry answered " + std::to_string(response.status) + " for " + std::string(what) + error_detail(response));
}

// Only these statuses count as redirects; any other status, 300 and 304 included, is returned to
// the caller as an ordinary response.
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

void drop_header(core::HttpHeaders& headers, std::string_view name) {
  // Header names compare case-insensitively and every matching header is removed, so no second
  // Authorization survives.
  std::erase_if(headers, [&](const auto& header) {
    return std::equal(header.first.begin(), header.first.end(), name.begin(), name.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
  });
}

// Redirects are followed here rather than by the HTTP client, to keep them on HTTPS and to
// keep Authorization from any host but the one it was meant for.
asio::awaitable<core::HttpResponse> send_following(std::shared_ptr<DistributionClient> client, core::HttpRequest request) {
  // hop counts redirects already followed. The same request is rewritten for each hop, so a header
  // dropped for one origin stays dropped on every later hop.
  for (int hop = 0;; ++hop) {
    core::HttpResponse response;
    try {
      response = co_await client->http().send(request);
    } catch (const core::CoreError&) {
      // A transport failure keeps the HTTP client's CoreError nested under a RegistryError that
      // names the URL.
      std::throw_with_nested(RegistryError(RegistryError::Kind::Distribution, "request to " + request.url + " failed"));
    }
    const std::string* location = response.header("Location");
    // A redirect status without a Location is returned as it is, for the caller's status check to
    // report.
    if (!is_redirect(response.status) || location == nullptr) co_return response;
    if (hop == kMaxRedirects) fail("too many redirects from " + request.url);
    const boost::urls::url from = parse_url(request.url);
    boost::urls::url to = from;
    // Resolving against the current URL handles a relative Location, which keeps the scheme and
    // host of the request it came from.
    if (!to.resolve(parse_url(*location))) fail("invalid redirect to " + *location);
    // Checked after resolution, so a relative Location under an HTTPS request passes and an
    // absolute http Location fails.
    if (to.scheme() != "https") fail("refusing redirect to " + std::string(to.buffer()) + ": not HTTPS");
    // A hop to another scheme, host or port loses the Authorization header, so the registry's
    // credentials reach only the origin they were sent to.
    if (origin_of(to) != origin_of(from)) drop_header(request.headers, "Authorization");
    request.url = std::string(to.buffer());
    // A 303 turns the next hop into a GET; 301, 302, 307 and 308 keep the method.
    if (response.status == 303) request.method = "GET";
  }
}

// The token of a token response, or the empty text when it holds none.
std::string token_in(const std::string& body) {
  nlohmann::ordered_json document;
  try {
    document = spec::read_json_value(body);
  } catch (const spec::ReadError&) {
    return {};
  }
  // "token" is tried before "access_token", and an empty string under either key counts as absent.
  for (const char* key : {"token", "access_token"}) {
    if (document.is_object() && document.contains(key) && document[key].is_string() &&
        !document[key].get<std::string>().empty()) {
      return document[key].get<std::string>();
    }
  }
  return {};
}

std::string basic_authorization(const BasicCredentials& credentials) {
  // User "a" with password "b" gives "Basic " followed by the Base64 of "a:b".
  return "Basic " + core::base64_encode(credentials.username + ":" + credentials.password);
}

asio::awaitable<std::string> fetch_token(std::shared_ptr<DistributionClient> client, AuthChallenge challenge,
                                         std::string repository, RegistryCredentials credentials) {
  const std::string* realm = challenge.param("realm");
  if (realm == nullptr || realm->empty()) fail("Bearer challenge without a realm");
  // parse_absolute_uri rejects relative realms, so the token request always names its own scheme
  // and host.
  auto parsed = boost::urls::parse_absolute_uri(*realm);
  // A token request carries the user's credentials: never over plain HTTP.
  if (!parsed || parsed->scheme() != "https") fail("refusing token realm " + *realm + ": not HTTPS");
  boost::urls::url url(*parsed);
  // service is sent only when the challenge names it. scope falls back to pull access on the
  // repository: repository library/alpine gives "repository:library/alpine:pull".
  if (const std::string* service = challenge.param("service")) url.params().append({"service", *service});
  const std::string* scope = challenge.param("scope");
  url.params().append({"scope", scope != nullptr ? *scope : "repository:" + repository + ":pull"});

  core::HttpRequest request;
  request.url = std::string(url.buffer());
  // With anonymous credentials no Authorization is added, and the token is requested anonymously.
  if (credentials.basic) request.headers.emplace_back("Authorization", basic_authorization(*credentials.basic));
  // Sent through send_following, not send_authorized, so the registry's stored authorization never
  // goes to the realm; redirects from the realm are held to the same HTTPS and origin rules.
  const core::HttpResponse response = co_await send_following(client, std::move(request));
  if (response.status != 200) fail_status(response, "token request to " + *realm);
  if (std::string token = token_in(response.body); !token.empty()) co_return token;
  fail("token response from " + *realm + " holds no token");
}

// Sends the request with the registry's Authorization; a 401 is answered once by its challenge.
asio::awaitable<core::HttpResponse> send_authorized(std::shared_ptr<DistributionClient> client, Reference reference,
                                                    core::HttpRequest request) {
  // At most two passes. The first sends the stored authorization, if any; a 401 then yields a
  // fresh value that the second pass sends, and a second 401 fails.
  for (int attempt = 0;; ++attempt) {
    // Re-read on each pass because the first pass may have replaced the authorization. auth_of
    // returns a copy, so no lock is held across co_await.
    const DistributionClient::RegistryAuth auth = client->auth_of(reference.registry);
    // Each attempt works on a copy, so the Authorization added here is not stacked onto the next
    // attempt.
    core::HttpRequest attempt_request = request;
    if (!auth.authorization.empty()) attempt_request.headers.emplace_back("Authorization", auth.authorization);
    core::HttpResponse response = co_await send_following(client, std::move(attempt_request));
    if (response.status != 401) co_return response;
    if (attempt > 0) {
      // request.url is the URL first requested, before any redirect.
      fail("registry " + reference.registry + " refused the authorization for " + request.url + error_detail(response));
    }
    const std::string* header = response.header("WWW-Authenticate");
    // A header that parse_challenge cannot read is treated like a missing one.
    const std::optional<AuthChallenge> challenge = header ? parse_challenge(*header) : std::nullopt;
    if (!challenge) fail("registry " + reference.registry + " answered 401 without a challenge");
    if (challenge->scheme == "bearer") {
      const std::string token = co_await fetch_token(client, *challenge, reference.repository, auth.credentials);
      // Stored for the whole registry, so later requests to any of its repositories start with
      // this token. A token that does not cover another repository draws a 401 there and is
      // replaced.
      client->set_authorization(reference.registry, "Bearer " + token);
    } else if (challenge->scheme == "basic") {
      // Basic is built only from given credentials; an anonymous client asked for Basic fails at
      // once instead of retrying.
      if (!auth.credentials.basic) fail("registry " + reference.registry + " asks for credentials and none are given");
      client->set_authorization(reference.registry, basic_authorization(*auth.credentials.basic));
    } else {
      fail("registry " + reference.registry + " asks for unsupported authentication " + challenge->scheme);
    }
  }
}

std::string url_of(const DistributionClient& client, const Reference& reference, std::string_view kind,
                   std::string_view target) {
  return "https://" + client.host_of(reference.registry) + "/v2/" + reference.repository + "/" + std::string(kind) +
         "/" + std::string(target);
}

// digest is the one the manifest is known by: the requested digest, else the Docker-Content-Digest
// header, else the hash of the body.
struct FetchedManifest {
  std::string body;
  ManifestKind kind = ManifestKind::Image;
  std::string digest;
};

asio::awaitable<FetchedManifest> fetch_manifest(std::shared_ptr<DistributionClient> client, Reference reference,
                                                std::string target) {
  core::HttpRequest request;
  request.url = url_of(*client, reference, "manifests", target);
  request.headers.emplace_back("Accept", std::string(kManifestAccept));
  core::HttpResponse response = co_await send_authorized(client, reference, std::move(request));
  // A 404 is reported with registry, repository and target, so a missing tag reads as
  // image-not-found rather than as a bare status.
  if (response.status == 404) {
    fail("Image manifest not found: " + reference.registry + "/" + reference.repository + " " + target +
         error_detail(response));
  }
  if (response.status != 200) fail_status(response, "manifest " + target);

  FetchedManifest fetched;
  const std::string* content_type = response.header("Content-Type");
  // Content-Type decides first. When it is absent or not a known manifest type, the media type
  // body_media_type finds in the body is tried, and the manifest is rejected only when both fail.
  std::optional<ManifestKind> kind = content_type ? manifest_kind(*content_type) : std::nullopt;
  if (!kind) kind = manifest_kind(body_media_type(response.body));
  if (!kind) fail("unsupported manifest media type " + (content_type ? *content_type : std::string("(none)")));
  fetched.kind = *kind;

  const std::string computed = sha256_digest(response.body);
  // A target containing ':' is taken as a digest such as sha256:…, and one without it, such as
  // latest, as a tag.
  const bool by_digest = target.find(':') != std::string::npos;
  const std::string* header = response.header("Docker-Content-Digest");
  // By tag with a Docker-Content-Digest header, that header must equal the body's hash. By tag
  // without it, expected is the computed hash itself, so the check passes. Only sha256 values are
  // compared against the body.
  const std::string& expected = by_digest ? target : (header ? *header : computed);
  if (expected.starts_with("sha256:") && expected != computed) {
    fail("manifest digest mismatch: expected " + expected + ", got " + computed);
  }
  fetched.digest = expected;
  fetched.body = std::move(response.body);
  co_return fetched;
}

}  // namespace

// Both timeouts of the HTTP client come from the settings; fetch_blob sets its own per request.
DistributionClient::DistributionClient(boost::asio::thread_pool::executor_type pool, DistributionSettings settings)
    : http_(pool, core::HttpClientOptions{.timeout = settings.read_timeout, .connect_timeout = settings.connect_timeout}),
      settings_(std::move(settings)) {}

std::string DistributionClient::host_of(const std::string& registry) const {
  // Only the default registry name is mapped, to the index host; any other registry name is used
  // as host[:port] as given.
  return registry == settings_.default_registry ? settings_.default_index_host : registry;
}

void DistributionClient::store_credentials_if_absent(const std::string& registry, const RegistryCredentials& credentials) {
  std::scoped_lock lock(mutex_);
  // try_emplace leaves an existing entry untouched, so the credentials first stored for a
  // registry, and the authorization won with them, persist across later pulls.
  auth_.try_emplace(registry, RegistryAuth{credentials, {}});
}

DistributionClient::RegistryAuth DistributionClient::auth_of(const std::string& registry) const {
  std::scoped_lock lock(mutex_);
  const auto found = auth_.find(registry);
  // A registry never seen yields anonymous credentials and an empty authorization, so the first
  // request goes out without Authorization.
  return found != auth_.end() ? found->second : RegistryAuth{};
}

void DistributionClient::set_authorization(const std::string& registry, std::string authorization) {
  std::scoped_lock lock(mutex_);
  // operator[] creates a missing entry with anonymous credentials before setting its
  // authorization.
  auth_[registry].authorization = std::move(authorization);
}

asio::awaitable<std::pair<ImageManifest, std::string>> pull_manifest(std::shared_ptr<DistributionClient> client,
                                                                      Reference reference,
                                                                      RegistryCredentials credentials) {
  // Stored before the first request because send_authorized takes credentials from the client, not
  // from this argument.
  client->store_credentials_if_absent(reference.registry, credentials);
  FetchedManifest fetched = co_await fetch_manifest(client, reference, reference.target());
  if (fetched.kind == ManifestKind::Index) {
    const std::vector<Descriptor> entries = parse_index(fetched.body);
    // Only os and architecture are compared, and the first matching entry wins.
    const auto entry = std::find_if(entries.begin(), entries.end(), [](const Descriptor& d) {
      return d.os == "linux" && d.architecture == "amd64";
    });
    if (entry == entries.end()) {
      fail("Image manifest not found: no entry found in image index manifest matching client's default platform");
    }
    // Fetched by the entry's digest, so fetch_manifest checks the body against it. An index whose
    // entry is another index is refused rather than followed.
    fetched = co_await fetch_manifest(client, reference, entry->digest);
    if (fetched.kind == ManifestKind::Index) fail("Image manifest not found: received Image Index manifest instead");
  }
  co_return std::pair{parse_image_manifest(fetched.body), std::move(fetched.digest)};
}

namespace {

// Collects a blob as it arrives and hashes it on the way, so the bytes are touched once.
class BlobReceiver final : public core::BodySink {
 public:
  void begin(std::optional<std::uint64_t> content_length) override {
    // With a Content-Length the builder reserves that many bytes before the first chunk; without
    // one the buffer grows as chunks arrive.
    if (content_length) builder_.reserve(static_cast<std::size_t>(*content_length));
  }
  void append(std::span<const std::byte> chunk) override { builder_.append(chunk); }
  // Moves the builder out, so call it once, after the response is complete.
  Blob finish() { return std::move(builder_).finish(); }

 private:
  BlobBuilder builder_;
};

}  // namespace

asio::awaitable<Blob> fetch_blob(std::shared_ptr<DistributionClient> client, Reference reference, std::string digest) {
  if (!digest.starts_with("sha256:")) fail("unsupported digest algorithm in " + digest);
  auto receiver = std::make_shared<BlobReceiver>();
  core::HttpRequest request;
  request.url = url_of(*client, reference, "blobs", digest);
  // The whole-request timeout is set to zero and a stall timeout is set instead, from read_timeout
  // truncated to whole seconds: 2500 ms gives 2 s.
  request.timeout = std::chrono::milliseconds::zero();
  request.stall_timeout = std::chrono::duration_cast<std::chrono::seconds>(client->settings().read_timeout);
  // The request shares the receiver, so it outlives the send and still holds the bytes when the
  // response returns.
  request.sink = receiver;
  const core::HttpResponse response = co_await send_authorized(client, reference, std::move(request));
  if (response.status != 200) fail_status(response, "blob " + digest);
  Blob blob = receiver->finish();
  // An empty blob is returned before any digest check; pull_blob_from turns it into a Corrupted
  // error.
  if (blob.empty()) co_return Blob{};
  if (const std::string* header = response.header("Docker-Content-Digest"); header != nullptr && *header != digest) {
    fail("blob " + digest + " came with Docker-Content-Digest " + *header);
  }
  // blob.digest() reuses the hash taken while streaming, so this comparison makes no second pass
  // over the bytes.
  if (const std::string computed = blob.digest(); computed != digest) {
    fail("digest mismatch: expected " + digest + ", got " + computed);
  }
  co_return blob;
}

}  // namespace orvane::registry
