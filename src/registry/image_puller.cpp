/*
 * Pulls images and single blobs for callers, with a blob cache in front of the registry.
 * pull_image parses the reference and fetches the manifest through the distribution client. It
 * then pulls each layer through pull_blob_from, which checks the cache, downloads on a miss under
 * a three-permit semaphore, and stores the verified blob. Everything a pull needs lives in a
 * Shared object that each coroutine holds by shared_ptr, so it outlives the ImagePuller that
 * started it. Cache errors are rethrown as RegistryError, and failures are logged with their chain
 * of nested causes before they propagate.
 */
#include "orvane/registry/image_puller.h"

#include <exception>

#include "distribution_client.h"
#include "orvane/core/semaphore.h"
#include "orvane/observability/log.h"
#include "orvane/registry/registry_error.h"

namespace orvane::registry {

// One Shared per puller: its client, with the per-registry authorizations, may be shared among
// pullers, while its semaphore is not.
struct ImagePuller::Shared {
  Shared(std::shared_ptr<BlobCache> blob_cache, boost::asio::thread_pool::executor_type pool,
         DistributionSettings settings)
      : client(std::make_shared<DistributionClient>(pool, std::move(settings))), cache(std::move(blob_cache)) {}
  // Used by with_cache to reuse an existing client.
  Shared(std::shared_ptr<DistributionClient> shared_client, std::shared_ptr<BlobCache> blob_cache)
      : client(std::move(shared_client)), cache(std::move(blob_cache)) {}

  std::shared_ptr<DistributionClient> client;
  std::shared_ptr<BlobCache> cache;
  // Bounds the registry downloads of all pulls on this puller.
  core::AsyncSemaphore downloads{3};
};

namespace {

namespace asio = boost::asio;
namespace obs = orvane::observability;
constexpr std::string_view kTarget = "registry::client";

// The error and its nested causes, for a log field.
std::string error_chain(const std::exception& e) {
  // A transport failure reads "request to U failed: " followed by the HTTP client's message; a
  // nested cause that is not a std::exception ends the chain.
  std::string text = e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    text += ": " + error_chain(cause);
  } catch (...) {
  }
  return text;
}

Reference parse_or_fail(const std::string& image, const DistributionSettings& settings) {
  std::optional<Reference> reference = parse_reference(image, settings.default_registry);
  // An image text that parse_reference rejects is reported as image-not-found, not as a parse
  // error.
  if (!reference) throw RegistryError::image_not_found(image, "unknown");
  return std::move(*reference);
}

template <class F>
auto through_cache(F&& call) {
  // Cache calls throw CacheError, such as InvalidDigest from validate_digest; wrapping them means
  // callers of the puller receive cache failures as RegistryError too.
  try {
    return call();
  } catch (const CacheError& e) {
    throw RegistryError(e);
  }
}

asio::awaitable<Blob> pull_blob_from(std::shared_ptr<ImagePuller::Shared> shared, std::string image,
                                     std::string digest, RegistryCredentials credentials) {
  // The cache is checked before the image text is parsed, so a hit needs no valid reference and
  // takes no permit.
  if (std::optional<Blob> hit = through_cache([&] { return shared->cache->get(digest); })) {
    obs::debug(kTarget, "blob found in cache", {{"digest", digest}});
    co_return std::move(*hit);
  }
  const Reference reference = parse_or_fail(image, shared->client->settings());
  // Stored on each miss, before the download, because fetch_blob reads credentials from the
  // client.
  shared->client->store_credentials(reference.registry, credentials);
  // The permit lives to the end of the coroutine, so it also covers the cache put; at most three
  // downloads run at once per Shared.
  const core::AsyncSemaphore::Permit permit = co_await shared->downloads.acquire();
  obs::debug(kTarget, "pulling blob from registry", {{"digest", digest}, {"image", image}});
  Blob blob;
  try {
    blob = co_await fetch_blob(shared->client, reference, digest);
  } catch (const RegistryError& e) {
    obs::error(kTarget, "failed to pull blob from registry", {{"error", error_chain(e)}, {"digest", digest}, {"image", image}});
    throw;
  }
  // An empty answer from the registry is never cached; it becomes a Corrupted CacheError wrapped
  // in RegistryError.
  if (blob.empty()) {
    throw RegistryError(CacheError(CacheError::Kind::Corrupted, "blob " + digest + " was empty after pulling from registry"));
  }
  // put compares the digest against the hash kept from the download, so it does not rehash the
  // bytes, and a mismatch throws Corrupted.
  through_cache([&] { shared->cache->put(digest, blob); });
  obs::debug(kTarget, "blob cached successfully", {{"digest", digest}, {"size", blob.size()}});
  co_return blob;
}

asio::awaitable<std::vector<Layer>> pull_image_from(std::shared_ptr<ImagePuller::Shared> shared, std::string image,
                                                    RegistryCredentials credentials) {
  const Reference reference = parse_or_fail(image, shared->client->settings());
  obs::info(kTarget, "pulling manifest from registry", {{"image", image}});
  std::pair<ImageManifest, std::string> pulled;
  try {
    pulled = co_await pull_manifest(shared->client, reference, credentials);
  } catch (const RegistryError& e) {
    obs::error(kTarget, "failed to pull manifest", {{"error", error_chain(e)}, {"image", image}});
    throw;
  }
  const auto& [manifest, digest] = pulled;
  obs::debug(kTarget, "manifest pulled successfully",
             {{"image", image}, {"digest", digest}, {"layers", manifest.layers.size()}});
  obs::info(kTarget, "pulling image layers", {{"image", image}, {"layer_count", manifest.layers.size()}});

  std::vector<Layer> layers;
  layers.reserve(manifest.layers.size());
  // Layers are pulled one after another in manifest order, so the semaphore limits downloads
  // across concurrent pulls, not within one.
  for (std::size_t i = 0; i < manifest.layers.size(); ++i) {
    const Descriptor& layer = manifest.layers[i];
    obs::debug(kTarget, "pulling layer",
               {{"layer", i}, {"digest", layer.digest}, {"media_type", layer.media_type}, {"size", layer.size}});
    Blob data = co_await pull_blob_from(shared, image, layer.digest, credentials);
    // Also catches an empty blob that came from a cache hit, which pull_blob_from returns without
    // checking.
    if (data.empty()) {
      throw RegistryError(CacheError(CacheError::Kind::Corrupted, "layer " + std::to_string(i) + " (" + layer.digest +
                                                                      ") is empty after pull"));
    }
    layers.push_back(Layer{std::move(data), layer.media_type});
  }
  obs::info(kTarget, "image pull complete", {{"image", image}, {"layers_pulled", layers.size()}});
  co_return layers;
}

}  // namespace

ImagePuller::ImagePuller(std::shared_ptr<BlobCache> cache, boost::asio::thread_pool::executor_type pool,
                         DistributionSettings settings)
    : shared_(std::make_shared<Shared>(std::move(cache), pool, std::move(settings))) {}

ImagePuller::ImagePuller(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// The new puller shares the client, and with it the stored credentials and authorizations, but
// gets its own cache and its own three download permits.
ImagePuller ImagePuller::with_cache(std::shared_ptr<BlobCache> cache) const {
  return ImagePuller(std::make_shared<Shared>(shared_->client, std::move(cache)));
}

boost::asio::awaitable<std::vector<Layer>> ImagePuller::pull_image(std::string image,
                                                                   RegistryCredentials credentials) const {
  // The arguments are moved into the coroutine by value, so the caller's strings need not outlive
  // the awaitable.
  return pull_image_from(shared_, std::move(image), std::move(credentials));
}

boost::asio::awaitable<Blob> ImagePuller::pull_blob(std::string image, std::string digest,
                                                    RegistryCredentials credentials) const {
  return pull_blob_from(shared_, std::move(image), std::move(digest), std::move(credentials));
}

}  // namespace orvane::registry
