/*
 * Tests pulling images end to end. The Pulling fixture builds an ImagePuller over a shared
 * BlobCache and a two-thread runtime, and drives pull_image through block_on. Each test then
 * checks the returned layers, the thrown RegistryError, the captured log and the requests the
 * servers recorded. Fake Python registries script broken answers, redirects and token realms,
 * while real registries serve a busybox image store in several manifest forms. expect_busybox
 * unpacks the result to prove the bytes are usable. Tests call clear_log before each step whose
 * log they count, so the counts cover only that step.
 */
#include "orvane/registry/image_puller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "log_capture.h"
#include "orvane/core/async_runtime.h"
#include "orvane/core/base64.h"
#include "orvane/registry/digest.h"
#include "orvane/registry/layer_unpacker.h"
#include "orvane/registry/registry_error.h"
#include "registry_servers.h"

namespace orvane::registry {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using ::testing::HasSubstr;
using ::testing::Not;

// Digest of the one layer the fake registry serves; the expected failure texts and the cache check
// after the broken-registry cases are built from it.
const std::string kLayerDigest = sha256_digest(std::string_view("layer bytes"));
const RegistryCredentials kUserPass{BasicCredentials{"user", "pass"}};

// Views a blob's bytes as a string so that layer contents can be compared with plain text.
std::string text_of(const Blob& blob) { return std::string(reinterpret_cast<const char*>(blob.data()), blob.size()); }

// Reads a whole file in binary mode; if the file cannot be opened, the stream fails and the result
// is an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One puller on a runtime of its own; the TLS of the test servers is trusted.
struct Pulling : ::testing::Test {
  const TestTls& tls = test_tls();
  core::AsyncRuntime runtime{2};
  // Every puller() call hands out this same cache pointer, so all pullers made within one test
  // share it.
  std::shared_ptr<BlobCache> cache = std::make_shared<BlobCache>(BlobCache::kDefaultMaxBytes);
  // Tests set fields here, such as default_index_host, before calling puller().
  DistributionSettings settings;

  // Builds a fresh puller on each call, with blocking work going to the runtime's blocking
  // executor.
  ImagePuller puller() { return ImagePuller(cache, runtime.blocking().get_executor(), settings); }
  std::vector<Layer> pull(const ImagePuller& puller, const std::string& image, RegistryCredentials credentials = {}) {
    // Blocks the test thread until the pull finishes; a RegistryError from the pull comes out of
    // block_on as an exception, which pull_failure relies on.
    return runtime.block_on(puller.pull_image(image, credentials));
  }
  // Returns the error that pulling image throws. A pull that succeeds is recorded as a test
  // failure, and a placeholder Cancelled error is returned so the caller can go on.
  RegistryError pull_failure(const std::string& image, RegistryCredentials credentials = {}) {
    try {
      pull(puller(), image, credentials);
    } catch (const RegistryError& e) {
      return e;
    }
    ADD_FAILURE() << image << " was pulled";
    return RegistryError(RegistryError::Kind::Cancelled, image);
  }
  // Unpacks the layers and checks that the amd64 busybox image came out.
  void expect_busybox(const std::vector<Layer>& layers) {
    TempDir temp;
    const LayerUnpacker unpacker(temp.path() / "rootfs");
    // Applies the layers in the order the pull returned them, since later layers overlay earlier
    // ones.
    for (const Layer& layer : layers) unpacker.unpack_layer(layer.data, layer.media_type);
    // The binary must be executable and the arch file must name amd64, so picking the wrong
    // platform from an index would fail here.
    EXPECT_EQ(::access((temp.path() / "rootfs/bin/busybox").c_str(), X_OK), 0);
    EXPECT_EQ(read_file(temp.path() / "rootfs/arch"), "amd64\n");
  }
};

// Each recorded request is one JSON line; the tests read its path, host, authorization, authorized
// and query fields.
std::vector<nlohmann::json> requests_of(const PythonServer& server) {
  std::vector<nlohmann::json> requests;
  for (const std::string& line : server.requests()) requests.push_back(nlohmann::json::parse(line));
  return requests;
}

// Counts requests whose path holds /blobs/, that is, blob downloads, so that the tests can prove
// the cache prevents refetching.
std::size_t blob_requests(const PythonServer& server) {
  std::size_t count = 0;
  for (const auto& request : requests_of(server)) count += request["path"].get<std::string>().find("/blobs/") != std::string::npos;
  return count;
}

TEST_F(Pulling, ReportsWhatABrokenRegistrySends) {
  const PythonServer fake = PythonServer::fake_registry();
  const struct {
    std::string repository;
    RegistryError::Kind kind;
    std::string text;  // the whole text when it starts with "OCI", else a part of it
  } cases[] = {
      {"empty", RegistryError::Kind::Cache,
       "cache error: cache corrupted: blob " + kLayerDigest + " was empty after pulling from registry"},
      {"mismatch", RegistryError::Kind::Distribution, "digest mismatch: expected " + kLayerDigest},
      {"headerdigest", RegistryError::Kind::Distribution, "came with Docker-Content-Digest"},
      {"noamd64", RegistryError::Kind::Distribution,
       "OCI distribution error: Image manifest not found: no entry found in image index manifest matching client's "
       "default platform"},
      {"nested", RegistryError::Kind::Distribution,
       "OCI distribution error: Image manifest not found: received Image Index manifest instead"},
      {"loop", RegistryError::Kind::Distribution, "refused the authorization"},
      {"httprealm", RegistryError::Kind::Distribution, "refusing token realm http://127.0.0.1:9/token: not HTTPS"},
      {"unknown", RegistryError::Kind::Distribution, "Image manifest not found: " + fake.host() + "/unknown latest (MANIFEST_UNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository);
    // Cleared for each case, so after the loop only the last case's log, the unknown manifest, is
    // left to check.
    clear_log();
    const RegistryError error = pull_failure(fake.host() + "/" + c.repository);
    EXPECT_EQ(error.kind(), c.kind);
    // Texts starting with OCI are compared whole; the others only as substrings, since they carry
    // extra detail.
    if (c.text.starts_with("OCI")) {
      EXPECT_EQ(error.what(), c.text);
    } else {
      EXPECT_THAT(error.what(), HasSubstr(c.text));
    }
  }
  // None of the failed pulls, including the empty and the mismatching blob, may leave the layer in
  // the cache.
  EXPECT_FALSE(cache->contains(kLayerDigest));
  // The last failure, a manifest one, is logged once with its text.
  const auto logged_errors = logged("failed to pull manifest");
  ASSERT_EQ(logged_errors.size(), 1u);
  EXPECT_THAT(logged_errors[0]["fields"]["error"].get<std::string>(), HasSubstr("MANIFEST_UNKNOWN"));
}

TEST_F(Pulling, KeepsCredentialsFromOtherHostsOnRedirects) {
  const PythonServer fake = PythonServer::fake_registry();
  const std::vector<Layer> layers = pull(puller(), fake.host() + "/redirect", kUserPass);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(text_of(layers[0].data), "layer bytes");
  bool redirected = false;
  for (const auto& request : requests_of(fake)) {
    const std::string path = request["path"];
    // Requests under /storage/ are the redirect target, reached as localhost on the same port, a
    // different host name from the registry's, so the basic credentials must not follow.
    if (path.starts_with("/storage/")) {
      redirected = true;
      EXPECT_EQ(request["host"], "localhost:" + std::to_string(fake.port()));
      EXPECT_TRUE(request["authorization"].is_null());
    } else if (path.find("/blobs/") != std::string::npos) {
      // Blob requests to the registry's own host carry the basic credentials.
      EXPECT_EQ(request["authorization"], "Basic " + core::base64_encode("user:pass"));
    }
  }
  EXPECT_TRUE(redirected);
  // Without credentials the same repository fails, which shows that it requires them.
  EXPECT_THAT(pull_failure(fake.host() + "/redirect").what(), HasSubstr("asks for credentials and none are given"));
}

TEST_F(Pulling, DownloadsEachBlobOncePerPuller) {
  const PythonServer fake = PythonServer::fake_registry();
  const ImagePuller one = puller();
  const std::vector<Layer> first = pull(one, fake.host() + "/twice");
  ASSERT_EQ(first.size(), 2u);
  // Both layers are the same blob, yet only one blob request is made: within one pull the
  // duplicate is served without a second download.
  EXPECT_EQ(first[0].data, first[1].data);
  EXPECT_EQ(first[1].media_type, "application/vnd.oci.image.layer.v1.tar");
  EXPECT_EQ(blob_requests(fake), 1u);

  clear_log();
  // A second pull by the same puller makes no new blob request and logs a cache hit for each of
  // its two layers.
  EXPECT_EQ(pull(one, fake.host() + "/twice").size(), 2u);
  EXPECT_EQ(blob_requests(fake), 1u);
  EXPECT_EQ(logged("blob found in cache").size(), 2u);

  clear_log();
  // An image with no layers pulls to an empty list and still logs completion with layers_pulled 0.
  EXPECT_TRUE(pull(one, fake.host() + "/zero").empty());
  const auto complete = logged("image pull complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["fields"]["layers_pulled"], 0);
  // No Content-Type: the document's mediaType tells what it is.
  EXPECT_EQ(pull(one, fake.host() + "/untyped").size(), 1u);
}

TEST_F(Pulling, RefusesTextsThatAreNoReferenceBeforeAnything) {
  clear_log();
  // An invalid reference fails as ImageNotFound against registry "unknown" and logs nothing, so no
  // network step ran.
  const RegistryError error = pull_failure("Not A Reference");
  EXPECT_EQ(error.kind(), RegistryError::Kind::ImageNotFound);
  EXPECT_STREQ(error.what(), "image Not A Reference not found in registry unknown");
  EXPECT_EQ(log_text(), "");
  try {
    // A sha512 digest is refused by its prefix alone, as a cache InvalidDigest error.
    runtime.block_on(puller().pull_blob("app", "sha512:" + std::string(128, 'a'), {}));
    ADD_FAILURE() << "pulled";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.cache_kind(), CacheError::Kind::InvalidDigest);
    EXPECT_STREQ(e.what(), "cache error: invalid digest format: digest must start with sha256:");
  }
}

TEST_F(Pulling, PullsEveryManifestKindFromARealRegistry) {
  const RealRegistry registry(test_image_store());
  const struct {
    std::string image;
    std::string layer_type;
  } cases[] = {
      {"lab/busybox:index", "application/vnd.oci.image.layer.v1.tar+gzip"},
      {"lab/busybox:list", "application/vnd.docker.image.rootfs.diff.tar.gzip"},
      {"lab/busybox:v2s2", "application/vnd.docker.image.rootfs.diff.tar.gzip"},
      {"lab/busybox:oci", "application/vnd.oci.image.layer.v1.tar+gzip"},
      {"lab/zstd", "application/vnd.oci.image.layer.v1.tar+zstd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const std::vector<Layer> layers = pull(puller(), registry.host() + "/" + c.image);
    // Each image has two layers; the media type of the second shows which manifest form was
    // followed.
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1].media_type, c.layer_type);
    expect_busybox(layers);
  }
  // Names without a registry go to the default one, under "library/".
  settings.default_index_host = registry.host();
  expect_busybox(pull(puller(), "busybox"));
}

TEST_F(Pulling, UsesTheRegistryClientConfigurationWithHtpasswd) {
  const RealRegistry registry(test_image_store(), RealRegistry::Htpasswd{"alice", "s3cret-pw"});
  const std::string image = registry.host() + "/lab/busybox:oci";
  TempDir temp;
  const fs::path config = temp.path() / "config.json";
  // Writes a Docker-style config whose auths entry for the registry host holds the base64 of
  // user:password.
  std::ofstream(config) << R"({"auths": {")" << registry.host() << R"(": {"auth": ")"
                        << core::base64_encode("alice:s3cret-pw") << R"("}}})";
  clear_log();
  // The resolver reads that config file to produce credentials for the image.
  const AuthResolver resolver(AuthConfig{DockerConfigSource{}, {}, config});
  expect_busybox(pull(puller(), image, resolver.resolve_for_image(image)));

  EXPECT_THAT(pull_failure(image).what(), HasSubstr("asks for credentials and none are given"));
  // Missing credentials and wrong credentials fail with different texts.
  EXPECT_THAT(pull_failure(image, {BasicCredentials{"alice", "wrong"}}).what(), HasSubstr("refused the authorization"));
  const std::string log = log_text();
  // Neither the password nor its base64 form may appear anywhere in the log of these three pulls.
  EXPECT_THAT(log, Not(HasSubstr("s3cret-pw")));
  EXPECT_THAT(log, Not(HasSubstr(core::base64_encode("alice:s3cret-pw"))));
}

TEST_F(Pulling, FetchesTokensFromTheRealmTheRegistryNames) {
  const PythonServer tokens = PythonServer::token_server("orvane-test-issuer", "bob", "t0ken-pw");
  const RealRegistry registry(test_image_store(),
                              RealRegistry::Token{"https://" + tokens.host() + "/token", "orvane-test", "orvane-test-issuer"});
  const std::string image = registry.host() + "/lab/busybox:v2s2";
  clear_log();
  // The basic credentials go to the token realm that the registry names, not to the registry
  // itself.
  expect_busybox(pull(puller(), image, {BasicCredentials{"bob", "t0ken-pw"}}));
  const auto requests = requests_of(tokens);
  ASSERT_FALSE(requests.empty());
  // The first token request carries the basic credentials and names both the service and the pull
  // scope of the repository.
  EXPECT_TRUE(requests[0]["authorized"].get<bool>());
  EXPECT_THAT(requests[0]["query"].get<std::string>(), HasSubstr("service=orvane-test"));
  EXPECT_THAT(requests[0]["query"].get<std::string>(), HasSubstr("scope=repository:lab/busybox:pull"));
  EXPECT_THAT(log_text(), Not(HasSubstr("t0ken-pw")));

  // Without credentials the token server answers 401, and the error reports it.
  EXPECT_THAT(pull_failure(image).what(), HasSubstr("registry answered 401 for token request"));
}

}  // namespace
}  // namespace orvane::registry
