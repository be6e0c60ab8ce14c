/*
 * Registry test fixtures, each of which keeps its files in a temporary directory. test_tls makes a
 * self-signed certificate once per process. test_image_store builds OCI images with umoci, adds a
 * multi-platform index with Python and pushes the images into a store through a short-lived
 * RealRegistry. RealRegistry and PythonServer run servers as ChildProcess on loopback ports that
 * the kernel picks, found through listening_port; both serve with the test certificate, so each
 * calls test_tls before it starts.
 */
#include "registry_servers.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "files.h"
#include "ports.h"

namespace orvane::registry::fixtures {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;

// Wraps the path in single quotes so that spaces survive the shell.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

const TestTls& test_tls() {
  // Built once under the guard for static initialization; the struct is never freed, so the
  // returned reference stays valid for the life of the process.
  static const TestTls* tls = [] {
    static TempDir dir;
    auto* made = new TestTls{dir.path() / "cert.pem", dir.path() / "key.pem"};
    // Valid for two days; the subjectAltName covers both localhost and 127.0.0.1. Afterwards
    // SSL_CERT_FILE points at the certificate for clients in this process and its children that
    // read it.
    orvane::testing::run_shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
              " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " + quoted(made->key) + " -out " +
              quoted(made->cert));
    ::setenv("SSL_CERT_FILE", made->cert.c_str(), 1);
    return made;
  }();
  return *tls;
}

// Built once per process; any failing command throws from run_shell, so a store path is returned
// only after every step below succeeded.
const fs::path& test_image_store() {
  static const fs::path* store = [] {
    static TempDir dir;
    const fs::path d = dir.path();
    const std::string oci = quoted(d / "oci");
    const std::string cd = "cd " + quoted(d) + " && ";
    // amd64: busybox, then /arch; arm64: the same with /arch saying so.
    orvane::testing::run_shell(cd + "umoci init --layout oci && umoci new --image oci:amd64 && umoci unpack --image oci:amd64 b1 &&"
              " mkdir -p b1/rootfs/bin && cp /bin/busybox b1/rootfs/bin/ && ln -s busybox b1/rootfs/bin/sh &&"
              " umoci repack --image oci:amd64 b1 && umoci unpack --image oci:amd64 b2 &&"
              " echo amd64 > b2/rootfs/arch && umoci repack --image oci:amd64 b2 &&"
              " umoci config --image oci:amd64 --config.cmd /bin/sh --os linux --architecture amd64 &&"
              " umoci tag --image oci:amd64 arm64 && umoci unpack --image oci:arm64 b3 &&"
              " echo arm64 > b3/rootfs/arch && umoci repack --image oci:arm64 b3 &&"
              " umoci config --image oci:arm64 --os linux --architecture arm64");
    // The index: umoci makes none, so it is written into the layout by hand.
    orvane::testing::run_shell(cd + "python3 -c '\n"
              "import json, hashlib\n"
              "idx = json.load(open(\"oci/index.json\"))\n"
              "named = {d[\"annotations\"][\"org.opencontainers.image.ref.name\"]: d for d in idx[\"manifests\"]}\n"
              "def entry(name, arch):\n"
              "    d = dict(named[name]); d.pop(\"annotations\"); d[\"platform\"] = {\"architecture\": arch, \"os\": \"linux\"}\n"
              "    return d\n"
              "body = json.dumps({\"schemaVersion\": 2, \"mediaType\": \"application/vnd.oci.image.index.v1+json\",\n"
              "                   \"manifests\": [entry(\"arm64\", \"arm64\"), entry(\"amd64\", \"amd64\")]}).encode()\n"
              "digest = hashlib.sha256(body).hexdigest()\n"
              "open(\"oci/blobs/sha256/\" + digest, \"wb\").write(body)\n"
              "idx[\"manifests\"].append({\"mediaType\": \"application/vnd.oci.image.index.v1+json\",\n"
              "    \"digest\": \"sha256:\" + digest, \"size\": len(body),\n"
              "    \"annotations\": {\"org.opencontainers.image.ref.name\": \"multi\"}})\n"
              "json.dump(idx, open(\"oci/index.json\", \"w\"))\n'");
    auto* made = new fs::path(d / "store");
    {
      // Scoped so the registry stops, and its ChildProcess is reaped, before the store is handed
      // out.
      const RealRegistry registry(*made);
      // TLS verification is turned off only for these pushes.
      const std::string push = "skopeo copy --dest-tls-verify=false ";
      const std::string to = " docker://" + registry.host();
      // First: once gzip copies of the layers are in the registry, skopeo reuses them.
      orvane::testing::run_shell(push + "--format oci --dest-compress-format zstd oci:" + oci + ":amd64" + to + "/lab/zstd:latest");
      // --all copies every platform listed in the multi index.
      orvane::testing::run_shell(push + "--all oci:" + oci + ":multi" + to + "/lab/busybox:index");
      orvane::testing::run_shell(push + "--all --format v2s2 oci:" + oci + ":multi" + to + "/lab/busybox:list");
      orvane::testing::run_shell(push + "--format v2s2 oci:" + oci + ":amd64" + to + "/lab/busybox:v2s2");
      orvane::testing::run_shell(push + "--format oci oci:" + oci + ":amd64" + to + "/lab/busybox:oci");
      orvane::testing::run_shell(push + "oci:" + oci + ":amd64" + to + "/library/busybox:latest");
    }
    return made;
  }();
  return *store;
}

// An empty auth section leaves the registry without authentication.
RealRegistry::RealRegistry(const fs::path& store) { start(store, ""); }

// htpasswd -B writes a bcrypt entry; the user and password go between single quotes as given.
RealRegistry::RealRegistry(const fs::path& store, const Htpasswd& htpasswd) {
  const fs::path file = dir_.path() / "htpasswd";
  orvane::testing::run_shell("htpasswd -Bbn '" + htpasswd.user + "' '" + htpasswd.password + "' > " + quoted(file));
  start(store, "auth:\n  htpasswd:\n    realm: test\n    path: " + file.string() + "\n");
}

// The token settings name the test certificate as the root bundle for verifying tokens.
RealRegistry::RealRegistry(const fs::path& store, const Token& token) {
  start(store, "auth:\n  token:\n    realm: " + token.realm + "\n    service: " + token.service +
                   "\n    issuer: " + token.issuer + "\n    rootcertbundle: " + test_tls().cert.string() + "\n");
}

// The config sets http.addr to port 0; the real port is read back from /proc, and a missing port
// throws with the registry's log.
void RealRegistry::start(const fs::path& store, const std::string& auth_section) {
  const TestTls& tls = test_tls();
  const fs::path config = dir_.path() / "config.yml";
  orvane::testing::write_file(config, "version: 0.1\nlog:\n  level: warn\nstorage:\n  filesystem:\n    rootdirectory: " + store.string() +
                        "\n  delete:\n    enabled: true\nhttp:\n  addr: 127.0.0.1:0\n  tls:\n    certificate: " + tls.cert.string() + "\n    key: " + tls.key.string() + "\n" +
                        auth_section);
  process_ = std::make_unique<orvane::testing::ChildProcess>(std::vector<std::string>{"docker-registry", "serve", config.string()},
                                            dir_.path() / "registry.log");
  port_ = orvane::testing::listening_port(process_->pid());
  if (port_ == 0) throw std::runtime_error("the registry did not listen\n" + orvane::testing::read_file(dir_.path() / "registry.log"));
}

// The script gets port 0, the certificate, the key, then the extra arguments, and the request log
// path last.
PythonServer::PythonServer(const std::string& script, std::vector<std::string> extra)
    : dir_(std::make_unique<TempDir>()) {
  const TestTls& tls = test_tls();
  std::vector<std::string> argv = {"python3", std::string(SUPPORT_DIR) + "/" + script, "0", tls.cert.string(), tls.key.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back((dir_->path() / "requests.log").string());
  process_ = std::make_unique<orvane::testing::ChildProcess>(argv, dir_->path() / "server.log");
  port_ = orvane::testing::listening_port(process_->pid());
  if (port_ == 0) throw std::runtime_error(script + " did not listen\n" + orvane::testing::read_file(dir_->path() / "server.log"));
}

PythonServer PythonServer::fake_registry() { return PythonServer("fake_registry.py", {}); }

PythonServer PythonServer::token_server(const std::string& issuer, const std::string& user, const std::string& password) {
  return PythonServer("token_server.py", {issuer, user, password});
}

// Reads the whole log on each call and returns one entry per line.
std::vector<std::string> PythonServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(orvane::testing::read_file(dir_->path() / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orvane::registry::fixtures
