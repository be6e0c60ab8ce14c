#include "registry_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvane::registry::fixtures {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_all(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

void run_shell(const std::string& command) {
  TempDir temp;
  const fs::path out = temp.path() / "out";
  const int status = std::system(("{ " + command + "\n} >" + quoted(out) + " 2>&1").c_str());
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + read_all(out));
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

void wait_for_port(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return;
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("nothing listens on port " + std::to_string(port));
}

const TestTls& test_tls() {
  static const TestTls* tls = [] {
    static TempDir dir;
    auto* made = new TestTls{dir.path() / "cert.pem", dir.path() / "key.pem"};
    run_shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
              " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " + quoted(made->key) + " -out " +
              quoted(made->cert));
    ::setenv("SSL_CERT_FILE", made->cert.c_str(), 1);
    return made;
  }();
  return *tls;
}

const fs::path& test_image_store() {
  static const fs::path* store = [] {
    static TempDir dir;
    const fs::path d = dir.path();
    const std::string oci = quoted(d / "oci");
    const std::string cd = "cd " + quoted(d) + " && ";
    // amd64: busybox, then /arch; arm64: the same with /arch saying so.
    run_shell(cd + "umoci init --layout oci && umoci new --image oci:amd64 && umoci unpack --image oci:amd64 b1 &&"
              " mkdir -p b1/rootfs/bin && cp /bin/busybox b1/rootfs/bin/ && ln -s busybox b1/rootfs/bin/sh &&"
              " umoci repack --image oci:amd64 b1 && umoci unpack --image oci:amd64 b2 &&"
              " echo amd64 > b2/rootfs/arch && umoci repack --image oci:amd64 b2 &&"
              " umoci config --image oci:amd64 --config.cmd /bin/sh --os linux --architecture amd64 &&"
              " umoci tag --image oci:amd64 arm64 && umoci unpack --image oci:arm64 b3 &&"
              " echo arm64 > b3/rootfs/arch && umoci repack --image oci:arm64 b3 &&"
              " umoci config --image oci:arm64 --os linux --architecture arm64");
    // The index: umoci makes none, so it is written into the layout by hand.
    run_shell(cd + "python3 -c '\n"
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
      const RealRegistry registry(*made);
      const std::string push = "skopeo copy --dest-tls-verify=false ";
      const std::string to = " docker://" + registry.host();
      // First: once gzip copies of the layers are in the registry, skopeo reuses them.
      run_shell(push + "--format oci --dest-compress-format zstd oci:" + oci + ":amd64" + to + "/lab/zstd:latest");
      run_shell(push + "--all oci:" + oci + ":multi" + to + "/lab/busybox:index");
      run_shell(push + "--all --format v2s2 oci:" + oci + ":multi" + to + "/lab/busybox:list");
      run_shell(push + "--format v2s2 oci:" + oci + ":amd64" + to + "/lab/busybox:v2s2");
      run_shell(push + "--format oci oci:" + oci + ":amd64" + to + "/lab/busybox:oci");
      run_shell(push + "oci:" + oci + ":amd64" + to + "/library/busybox:latest");
    }
    return made;
  }();
  return *store;
}

RealRegistry::RealRegistry(const fs::path& store) { start(store, ""); }

RealRegistry::RealRegistry(const fs::path& store, const Htpasswd& htpasswd) {
  const fs::path file = dir_.path() / "htpasswd";
  run_shell("htpasswd -Bbn '" + htpasswd.user + "' '" + htpasswd.password + "' > " + quoted(file));
  start(store, "auth:\n  htpasswd:\n    realm: test\n    path: " + file.string() + "\n");
}

RealRegistry::RealRegistry(const fs::path& store, const Token& token) {
  start(store, "auth:\n  token:\n    realm: " + token.realm + "\n    service: " + token.service +
                   "\n    issuer: " + token.issuer + "\n    rootcertbundle: " + test_tls().cert.string() + "\n");
}

void RealRegistry::start(const fs::path& store, const std::string& auth_section) {
  const TestTls& tls = test_tls();
  port_ = free_port();
  const fs::path config = dir_.path() / "config.yml";
  write_all(config, "version: 0.1\nlog:\n  level: warn\nstorage:\n  filesystem:\n    rootdirectory: " + store.string() +
                        "\n  delete:\n    enabled: true\nhttp:\n  addr: 127.0.0.1:" + std::to_string(port_) +
                        "\n  tls:\n    certificate: " + tls.cert.string() + "\n    key: " + tls.key.string() + "\n" +
                        auth_section);
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"docker-registry", "serve", config.string()},
                                            dir_.path() / "registry.log");
  try {
    wait_for_port(port_);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + "\n" + read_all(dir_.path() / "registry.log"));
  }
}

PythonServer::PythonServer(const std::string& script, std::vector<std::string> extra)
    : dir_(std::make_unique<TempDir>()), port_(free_port()) {
  const TestTls& tls = test_tls();
  std::vector<std::string> argv = {"python3", std::string(SUPPORT_DIR) + "/" + script, std::to_string(port_),
                                   tls.cert.string(), tls.key.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back((dir_->path() / "requests.log").string());
  process_ = std::make_unique<ChildProcess>(argv, dir_->path() / "server.log");
  try {
    wait_for_port(port_);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + "\n" + read_all(dir_->path() / "server.log"));
  }
}

PythonServer PythonServer::fake_registry() { return PythonServer("fake_registry.py", {}); }

PythonServer PythonServer::token_server(const std::string& issuer, const std::string& user, const std::string& password) {
  return PythonServer("token_server.py", {issuer, user, password});
}

std::vector<std::string> PythonServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read_all(dir_->path() / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orvane::registry::fixtures
