#pragma once
// Real parts for the registry and runtime tests, all on 127.0.0.1 on ports the kernel gives them: a test CA (trusted through
// SSL_CERT_FILE), a real registry built from the docker-registry program, busybox images built
// with umoci and pushed with skopeo, and the two Python servers beside this file (a token
// server and a registry that misbehaves on purpose). Every server is stopped when its object
// goes, also when a test fails; a missing program fails the test.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "processes.h"
#include "temp_dir.h"

namespace orvane::registry::fixtures {

// A self-signed certificate for localhost and 127.0.0.1, made once per test process and set as
// SSL_CERT_FILE; it also signs the token server's tokens.
struct TestTls {
  std::filesystem::path cert;
  std::filesystem::path key;
};
const TestTls& test_tls();

// Registry storage holding lab/busybox with the tags "index" (OCI index: linux/arm64 first,
// then linux/amd64), "list" (the same as a Docker manifest list), "v2s2" (Docker schema 2),
// "oci" (OCI manifest) and lab/zstd:latest (OCI manifest, layers recompressed with zstd), and
// library/busybox:latest. The amd64 image has two layers: busybox, then /arch saying "amd64".
const std::filesystem::path& test_image_store();

class RealRegistry {
 public:
  struct Htpasswd {
    std::string user, password;
  };
  struct Token {
    std::string realm, service, issuer;
  };
  // Serves `store`; with no auth, with htpasswd, or with tokens signed by test_tls().
  explicit RealRegistry(const std::filesystem::path& store);
  RealRegistry(const std::filesystem::path& store, const Htpasswd& htpasswd);
  RealRegistry(const std::filesystem::path& store, const Token& token);

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void start(const std::filesystem::path& store, const std::string& auth_section);

  orvane::testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<orvane::testing::ChildProcess> process_;
};

// Serves one fault per repository; see fake_registry.py.
class PythonServer {
 public:
  // fake_registry.py PORT CERT KEY LOG, or token_server.py PORT CERT KEY ISSUER USER PASSWORD LOG.
  static PythonServer fake_registry();
  static PythonServer token_server(const std::string& issuer, const std::string& user, const std::string& password);
  PythonServer(PythonServer&&) = default;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  // The JSON lines logged so far.
  std::vector<std::string> requests() const;

 private:
  PythonServer(const std::string& script, std::vector<std::string> extra);

  std::unique_ptr<orvane::testing::TempDir> dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<orvane::testing::ChildProcess> process_;
};

}  // namespace orvane::registry::fixtures
