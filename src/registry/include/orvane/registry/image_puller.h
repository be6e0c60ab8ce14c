#pragma once
// Pulls images from OCI registries over HTTPS: the manifest (an image index resolved to its
// linux/amd64 entry), then every layer blob, one after another in manifest order, through the
// blob cache. At most three blob downloads of one puller are in flight at once, whatever the
// number of pulls running on it; cache hits never wait. Copies share one client, its
// credential and token store, the cache and the download limit; any number of pulls may run at
// once. Everything is kept in memory only while the puller lives.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "orvane/registry/auth_resolver.h"
#include "orvane/registry/blob_cache.h"
#include "orvane/registry/reference.h"

namespace orvane::registry {

struct DistributionSettings {
  std::string default_registry = std::string(kDefaultRegistry);  // of names without a registry
  std::string default_index_host = std::string(kDefaultIndexHost);  // connected to for it
  std::chrono::milliseconds connect_timeout{30'000};
  // Manifests and tokens must arrive within this time; a blob download may take as long as it
  // needs, but fails when no byte arrives for this long.
  std::chrono::milliseconds read_timeout{300'000};
};

struct Layer {
  Blob data;
  std::string media_type;  // as the manifest gives it
};

class ImagePuller {
 public:
  // HTTP requests run on `pool`; TLS is verified against the system store, or SSL_CERT_FILE
  // and SSL_CERT_DIR as set when the puller is built.
  ImagePuller(std::shared_ptr<BlobCache> cache, boost::asio::thread_pool::executor_type pool,
              DistributionSettings settings = {});

  // The layers in manifest order. `credentials` (from AuthResolver::resolve_for_image) are kept
  // for the image's registry; other credentials than those kept replace them, and the token or
  // Basic authorization the old ones had won is forgotten. Throws RegistryError: ImageNotFound
  // (registry "unknown") for a text that is no reference, Distribution for protocol, network,
  // authentication and digest failures, Cache for cache failures and empty blobs.
  boost::asio::awaitable<std::vector<Layer>> pull_image(std::string image, RegistryCredentials credentials) const;
  // One blob through the cache: a hit touches no network.
  boost::asio::awaitable<Blob> pull_blob(std::string image, std::string digest, RegistryCredentials credentials) const;
  // A puller of its own, with its own cache and download limit, that shares this one's client
  // (its credentials and the tokens they won), so a fresh pull costs no new login.
  ImagePuller with_cache(std::shared_ptr<BlobCache> cache) const;

  struct Shared;

 private:
  explicit ImagePuller(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::registry
