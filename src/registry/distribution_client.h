#pragma once
// The distribution protocol over the shared HTTP client: manifests and blobs, the Bearer token
// and Basic challenges, platform selection in image indexes. HTTPS only. Keeps, per registry,
// the credentials given to it and the Authorization value that last worked. Thread-safe.
// Failures are RegistryError Distribution, with the HTTP client's error nested when the
// request itself failed.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "manifest.h"
#include "orvane/core/http_client.h"
#include "orvane/registry/image_puller.h"

namespace orvane::registry {

class DistributionClient {
 public:
  DistributionClient(boost::asio::thread_pool::executor_type pool, DistributionSettings settings);

  // The host[:port] connected to for a registry.
  std::string host_of(const std::string& registry) const;
  // Other credentials than those kept for the registry replace them, and the authorization
  // they had won is forgotten.
  void store_credentials(const std::string& registry, const RegistryCredentials& credentials);

  // Shared state reached by the coroutines of the .cpp, which take the client by shared_ptr.
  struct RegistryAuth {
    RegistryCredentials credentials;
    std::string authorization;  // "Bearer ..." or "Basic ...", empty before any challenge
  };
  const core::HttpClient& http() const { return http_; }
  const DistributionSettings& settings() const { return settings_; }
  RegistryAuth auth_of(const std::string& registry) const;
  void set_authorization(const std::string& registry, std::string authorization);

 private:
  core::HttpClient http_;
  DistributionSettings settings_;
  mutable std::mutex mutex_;
  std::map<std::string, RegistryAuth> auth_;
};

// The image manifest and its digest; an index is resolved to its linux/amd64 entry.
boost::asio::awaitable<std::pair<ImageManifest, std::string>> pull_manifest(std::shared_ptr<DistributionClient> client,
                                                                            Reference reference,
                                                                            RegistryCredentials credentials);
// The whole blob, checked against its digest and the Docker-Content-Digest header; an empty
// answer is returned as it is, for the caller to judge.
boost::asio::awaitable<Blob> fetch_blob(std::shared_ptr<DistributionClient> client, Reference reference,
                                        std::string digest);

}  // namespace orvane::registry
