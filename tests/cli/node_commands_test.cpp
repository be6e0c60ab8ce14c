// The node commands through the built binary. Commands bound to the fixed data directory run in
// a mount namespace of their own with an empty tmpfs over /var/lib, so the machine's own
// /var/lib/orvane is never touched; the cluster API they call is a scripted server on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "orvane/core/base64.h"
#include "run_binary.h"
#include "temp_dir.h"
#include "test_http_server.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using registry::fixtures::TempDir;
using ::testing::HasSubstr;
using testing::Output;
using testing::run_orvane;
using testing::run_orvane_privately;
using ::testing::StartsWith;

// getline drops each newline, so text that ends in one gives no empty last entry, and a last line
// without a newline is still kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Standard error holds log records (JSON lines) and, after a failure, the report.
std::vector<nlohmann::json> events(const std::string& err) {
  // Lines that start with "{" are parsed as JSON, and a malformed one throws and fails the test.
  std::vector<nlohmann::json> found;
  for (const std::string& line : lines(err)) {
    if (line.starts_with("{")) found.push_back(nlohmann::json::parse(line));
  }
  return found;
}
// The lines that are not records are joined back with a newline after each, so records interleaved
// with the report do not disturb exact comparisons.
std::string report(const std::string& err) {
  std::string text;
  for (const std::string& line : lines(err)) {
    if (!line.starts_with("{")) text += line + "\n";
  }
  return text;
}
// Matches the record's fields.message exactly; a message that only starts with the text does not
// count.
std::vector<nlohmann::json> events_named(const std::string& err, const std::string& message) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& e : events(err)) {
    if (e["fields"]["message"] == message) found.push_back(e);
  }
  return found;
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps the bytes as written, so checks such as the last character being '}' see the
  // file as it is on disk.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A port nothing listens on.
std::uint16_t closed_port() {
  // Binding to port 0 lets the kernel choose a free port; it is read back and the socket closed,
  // so no one listens on the port afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Answers the first connection with a plain HTTP reply before reading anything: a client that
// expects TLS fails its handshake at once.
class PlainReplier {
 public:
  PlainReplier() {
    // Listens on an ephemeral loopback port, which port() reports to the test.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      // The thread accepts at most one connection; accept fails once the destructor shuts the
      // listener down, so the thread exits even when no client ever came.
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // Atomic because the thread writes it while the test thread reads it through accepted().
      accepted_ = true;
      constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      (void)!::write(fd, kReply.data(), kReply.size());
      ::close(fd);
    });
  }
  // shutdown wakes a thread still blocked in accept, so join cannot hang; the socket is closed
  // only after the join, while the thread can no longer use it.
  ~PlainReplier() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  bool accepted() const { return accepted_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

// A cluster API of the test's own: every request is kept, and answered with the wire text that
// `answer` gives (an empty text leaves it unanswered).
class ScriptedApi {
 public:
  // answer_ is declared before server_ and is therefore set before the server can call handle.
  explicit ScriptedApi(std::function<std::string(const orvane::testing::TestRequest&)> answer)
      : answer_(std::move(answer)), server_([this](const orvane::testing::TestRequest& r) { return handle(r); }) {}

  // The reason phrase is always "Whatever", yet the expected reports show "403 Forbidden" or "409
  // Conflict", so the command names the status from its code and not from the wire.
  static std::string reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Whatever\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  std::uint16_t port() const { return server_.port(); }
  // Returns a copy taken under the lock that handle also takes.
  std::vector<orvane::testing::TestRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::string handle(const orvane::testing::TestRequest& request) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return answer_(request);
  }

  std::function<std::string(const orvane::testing::TestRequest&)> answer_;
  std::mutex mutex_;
  std::vector<orvane::testing::TestRequest> requests_;
  // Declared last, so it is built after the callback and the request list it uses, and destroyed
  // before them.
  orvane::testing::TestHttpServer server_;
};

std::string cluster_token(const std::string& api_endpoint, bool with_cidr = true) {
  // ordered_json keeps insertion order, so the encoded token has its keys in the order written
  // here.
  nlohmann::ordered_json token;
  token["api_endpoint"] = api_endpoint;
  token["raft_endpoint"] = "127.0.0.1:9000";
  token["leader_wg_pubkey"] = "LEADERPUB";
  // with_cidr false leaves out a required field, which the bad-token test uses.
  if (with_cidr) token["overlay_cidr"] = "10.200.0.0/16";
  token["auth_secret"] = "c2VjcmV0";
  token["created_at"] = "2024-05-01T12:00:00+00:00";
  return core::base64url_encode(token.dump());
}

// ---- node init ----

class NodeInit : public ::testing::Test {
 protected:
  Output init(const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {}) {
    // The data directory is given explicitly and lies inside the scratch directory; extra options
    // go after the fixed ones.
    std::vector<std::string> args{"node", "init", "--advertise-addr", "10.0.0.1", "--data-dir", data_dir_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_orvane(args, env);
  }

  TempDir dir_;
  // Initialized after dir_ because it is declared after it; it is two levels below the scratch
  // directory, so init has to create its parents.
  const fs::path data_dir_ = dir_.path() / "data" / "node";
};

TEST_F(NodeInit, MakesALeaderAndPrintsItsJoinToken) {
  const Output o = init();
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> out = lines(o.out);
  ASSERT_EQ(out.size(), 19u) << o.out;
  const nlohmann::json config = nlohmann::json::parse(read_file(data_dir_ / "node_config.json"));
  const std::string node_id = config["node_id"];
  const std::string public_key = config["wireguard_public_key"];
  EXPECT_TRUE(
      std::regex_match(node_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The token lies between "--token " (8 characters) and " --advertise-addr", e.g. "... --token T
  // --advertise-addr <NODE_IP>" gives T.
  const std::string token =
      out[16].substr(out[16].find("--token ") + 8, out[16].rfind(" --advertise-addr") - out[16].find("--token ") - 8);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "Initializing Orvane node as cluster leader...",
                     "  Generating WireGuard keypair...",
                     "  Starting Raft consensus...",
                     "",
                     "Node initialized successfully!",
                     "",
                     "Node ID:        " + node_id,
                     "Raft Node ID:   1",
                     "API Server:     http://10.0.0.1:8080",
                     "Raft Address:   10.0.0.1:9000",
                     "Overlay Port:   51820",
                     "Overlay CIDR:   10.200.0.0/16",
                     "WG Public Key:  " + public_key,
                     "",
                     "To join other nodes to this cluster, run:",
                     "",
                     "  orvane node join 10.0.0.1:8080 --token " + token + " --advertise-addr <NODE_IP>",
                     "",
                     "Note: Start the control plane with 'orvane serve' to accept join requests.",
                 }));

  // The file: the leader's record, the owner's alone, in a directory that is the owner's alone.
  EXPECT_EQ(config["raft_node_id"], 1);
  EXPECT_EQ(config["is_leader"], true);
  EXPECT_EQ(config["advertise_addr"], "10.0.0.1");
  EXPECT_EQ(config["api_port"], 8080);
  EXPECT_EQ(config["overlay_cidr"], "10.200.0.0/16");
  EXPECT_TRUE(std::regex_match(config["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  EXPECT_EQ(mode_of(data_dir_ / "node_config.json"), 0600u);
  EXPECT_EQ(mode_of(data_dir_), 0700u);
  // The file ends with its closing brace, without a trailing newline.
  EXPECT_EQ(read_file(data_dir_ / "node_config.json").back(), '}');

  // The saved private key is the one wg derives the saved public key from, and it is never shown.
  const std::string private_key = config["wireguard_private_key"];
  std::ofstream(dir_.path() / "private") << private_key;
  EXPECT_EQ(
      std::system(
          ("wg pubkey < " + (dir_.path() / "private").string() + " > " + (dir_.path() / "public").string()).c_str()),
      0);
  // wg prints the key followed by a newline, so the saved public key is compared with that newline
  // appended.
  EXPECT_EQ(read_file(dir_.path() / "public"), public_key + "\n");
  EXPECT_EQ(o.out.find(private_key), std::string::npos);
  EXPECT_EQ(o.err.find(private_key), std::string::npos);

  // The token: the endpoints, the public key, the network and a 32-byte secret, in that order.
  EXPECT_EQ(token.find_first_of("=+/"), std::string::npos);
  // ordered_json keeps the token's own key order, which the keys vector then records.
  const nlohmann::ordered_json decoded = nlohmann::ordered_json::parse(core::base64url_decode(token));
  std::vector<std::string> keys;
  for (const auto& item : decoded.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"api_endpoint", "raft_endpoint", "leader_wg_pubkey", "overlay_cidr",
                                            "auth_secret", "created_at"}));
  // The API endpoint in the token is host:port with no scheme, and the Raft endpoint uses the
  // default port 9000.
  EXPECT_EQ(decoded["api_endpoint"], "10.0.0.1:8080");
  EXPECT_EQ(decoded["raft_endpoint"], "10.0.0.1:9000");
  EXPECT_EQ(decoded["leader_wg_pubkey"], public_key);
  // auth_secret is itself base64url and decodes to 32 bytes, and it never appears in standard
  // error.
  EXPECT_EQ(core::base64url_decode(decoded["auth_secret"].get<std::string>()).size(), 32u);
  EXPECT_EQ(o.err.find(decoded["auth_secret"].get<std::string>()), std::string::npos);

  // The engine really ran: a one-member cluster led by this node.
  const auto bootstrapped = events_named(o.err, "Bootstrapped single-node cluster");
  ASSERT_EQ(bootstrapped.size(), 1u) << o.err;
  EXPECT_EQ(bootstrapped[0]["target"], "scheduler::raft");
  for (const char* message : {"Created data directory", "Generated node ID", "Generated WireGuard keypair",
                              "Saved node configuration", "Raft cluster bootstrapped"}) {
    // Each step of the init logs its message exactly once.
    EXPECT_EQ(events_named(o.err, message).size(), 1u) << message;
  }
}

TEST_F(NodeInit, RefusesASecondRunAndKeepsTheFile) {
  ASSERT_EQ(init().status, 0);
  const std::string before = read_file(data_dir_ / "node_config.json");
  // A second run with different options stops after its first output line, and the file stays the
  // same byte for byte.
  const Output again = init({"--overlay-cidr", "abc"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "Initializing Orvane node as cluster leader...\n");
  EXPECT_EQ(report(again.err), "Error: Node already initialized. Configuration exists at " +
                                   (data_dir_ / "node_config.json").string() +
                                   ". Use 'orvane node status' to check the node or remove the config file to "
                                   "reinitialize.\n");
  EXPECT_EQ(read_file(data_dir_ / "node_config.json"), before);
}

TEST_F(NodeInit, TakesPortsAndNetworkAsGiven) {
  // The values are taken without checks: a Raft port of 0, an overlay port of 7 and the CIDR "abc"
  // are all printed and saved as given.
  const Output o = init({"--api-port", "9090", "--raft-port", "0", "--overlay-port", "7", "--overlay-cidr", "abc"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("API Server:     http://10.0.0.1:9090\nRaft Address:   10.0.0.1:0\n"
                               "Overlay Port:   7\nOverlay CIDR:   abc\n"));
  EXPECT_THAT(o.out, HasSubstr("  orvane node join 10.0.0.1:9090 --token "));
  const nlohmann::json config = nlohmann::json::parse(read_file(data_dir_ / "node_config.json"));
  EXPECT_EQ(config["overlay_cidr"], "abc");
  EXPECT_EQ(config["raft_port"], 0);
}

TEST_F(NodeInit, WithoutWgItSaysSoAndWritesNothing) {
  // The scratch directory holds no wg, so with PATH set to it the key generation cannot find the
  // command.
  const Output o = init({}, {"PATH=" + dir_.path().string()});
  EXPECT_EQ(o.status, 1);
  // Output stops at the keypair step, and no configuration file is written.
  EXPECT_EQ(o.out, "Initializing Orvane node as cluster leader...\n  Generating WireGuard keypair...\n");
  EXPECT_EQ(report(o.err),
            "Error: Failed to generate WireGuard keys: No such file or directory (os error 2). Ensure "
            "'wg' command is installed.\n");
  EXPECT_FALSE(fs::exists(data_dir_ / "node_config.json"));
}

TEST_F(NodeInit, ADataDirectoryBelowAFileCannotBeMade) {
  std::ofstream(dir_.path() / "file") << "x";
  // The parent is a regular file, so the directory cannot be made and the cause reads "Not a
  // directory".
  const fs::path below = dir_.path() / "file" / "data";
  const Output o = run_orvane({"node", "init", "--advertise-addr", "10.0.0.1", "--data-dir", below.string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(report(o.err),
            "Error: Failed to create data directory: " + below.string() + "\n\nCaused by:\n    Not a directory\n");
}

// ---- node generate-join-token ----

TEST(NodeGenerateJoinToken, PrintsATokenThatJoinReads) {
  // The token is the base64url of this exact JSON, with service null when -s is absent.
  const Output o = run_orvane({"node", "generate-join-token", "-d", "web", "-a", "10.0.0.1:8080", "--key", "KEY"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string token =
      core::base64url_encode(R"({"api_endpoint":"10.0.0.1:8080","deployment":"web","key":"KEY","service":null})");
  EXPECT_EQ(o.out, "Join Token Generated\n====================\n\nDeployment: web\nAPI: 10.0.0.1:8080\n\nToken:\n" +
                       token + "\n\nUsage:\n  orvane join " + token + "\n");
  // A second run prints the same text, so nothing random or time-based goes into the token.
  EXPECT_EQ(run_orvane({"node", "generate-join-token", "-d", "web", "-a", "10.0.0.1:8080", "--key", "KEY"}).out, o.out);

  const Output with_service =
      run_orvane({"node", "generate-join-token", "-d", "sh\"op é", "-a", "http://h:1", "--key", "", "-s", "frontend"});
  ASSERT_EQ(with_service.status, 0) << with_service.err;
  const std::vector<std::string> out = lines(with_service.out);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(out.begin() + 3, out.begin() + 7),
            (std::vector<std::string>{"Deployment: sh\"op é", "API: http://h:1", "Service: frontend", ""}));
  EXPECT_EQ(out[8].find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(core::base64url_decode(out[8]),
            R"({"api_endpoint":"http://h:1","deployment":"sh\"op é","key":"","service":"frontend"})");
}

// ---- node join ----

class NodeJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests need to hide the machine's data directory; where that is not possible they are
    // skipped, not failed.
    if (!testing::can_hide_data_dir()) GTEST_SKIP() << "needs root and unshare to hide /var/lib/orvane";
    fs::create_directories(kept_);
  }

  // The leader address is fixed on the command line, but the request goes to the API endpoint
  // inside the token, and the tests read whatever configuration the command leaves from
  // kept_/node_config.json.
  Output join(const std::string& token, const std::vector<std::string>& extra = {}, const std::string& seed = "") {
    std::vector<std::string> args{"node", "join", "10.9.9.9:8080", "--token", token, "--advertise-addr", "10.0.0.2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_orvane_privately(args, {}, seed, kept_.string());
  }
  // Scheme-less, as node init puts it into its tokens.
  std::string endpoint(std::uint16_t port) const { return "127.0.0.1:" + std::to_string(port); }

  TempDir dir_;
  const fs::path kept_ = dir_.path() / "kept";
};

// A join reply with an unknown "extra" field and two peers: the first as an object, the second as
// a positional array in the same field order.
constexpr std::string_view kJoinReply =
    R"({"node_id":"worker-7","raft_node_id":7,"overlay_ip":"10.200.0.7","extra":true,"peers":[)"
    R"({"node_id":"leader","raft_node_id":1,"advertise_addr":"10.0.0.1","overlay_port":51820,"raft_port":9000,)"
    R"("wg_public_key":"LEADERPUB","overlay_ip":"10.200.0.1"},)"
    R"(["other","2","10.0.0.3",51820,9000,"P3","10.200.0.3"]]})";

TEST_F(NodeJoin, JoinsThroughTheTokensEndpointAndSavesTheGivenIdentity) {
  // Replaces the quoted "2" with the number 2, so the array peer's Raft id is numeric.
  const std::string reply = std::string(kJoinReply).replace(std::string(kJoinReply).find("\"2\""), 3, "2");
  ScriptedApi api([&](const auto&) { return ScriptedApi::reply(200, reply); });
  // --services given twice adds up to the list web, db.
  const Output o = join(cluster_token(endpoint(api.port())), {"--services", "web", "--services", "db"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Without --mode the mode is full, and the peer count is the length of the reply's peers array.
  EXPECT_EQ(o.out,
            "Joining Orvane cluster at 10.9.9.9:8080...\n"
            "  Generating WireGuard keypair...\n"
            "  Contacting leader at " +
                endpoint(api.port()) +
                "...\n"
                "  Configuring overlay network...\n"
                "\nSuccessfully joined cluster!\n\n"
                "Node ID:        worker-7\n"
                "Raft Node ID:   7\n"
                "Overlay IP:     10.200.0.7\n"
                "Mode:           full\n"
                "Services:       web, db\n"
                "Peers:          2\n\n"
                "Start the agent with 'orvane serve' to begin processing workloads.\n");

  const nlohmann::ordered_json config = nlohmann::ordered_json::parse(read_file(kept_ / "node_config.json"));
  EXPECT_EQ(mode_of(kept_ / "node_config.json"), 0600u);
  EXPECT_EQ(config["node_id"], "worker-7");
  EXPECT_EQ(config["raft_node_id"], 7);
  EXPECT_EQ(config["advertise_addr"], "10.0.0.2");
  EXPECT_EQ(config["api_port"], 8080);
  EXPECT_EQ(config["raft_port"], 9000);
  EXPECT_EQ(config["overlay_port"], 51820);
  EXPECT_EQ(config["overlay_cidr"], "10.200.0.0/16");
  EXPECT_EQ(config["is_leader"], false);

  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/cluster/join");
  EXPECT_THAT(requests[0].head, HasSubstr("Content-Type: application/json"));
  // The body carries the token unchanged, the advertise address, the default ports 51820 and 9000,
  // the public key, the mode and the services list.
  EXPECT_EQ(requests[0].body, R"({"token":")" + cluster_token(endpoint(api.port())) +
                                  R"(","advertise_addr":"10.0.0.2","overlay_port":51820,"raft_port":9000,)"
                                  R"("wg_public_key":")" +
                                  config["wireguard_public_key"].get<std::string>() +
                                  R"(","mode":"full","services":["web","db"]})");
  // Only the public key travels.
  EXPECT_EQ(requests[0].body.find(config["wireguard_private_key"].get<std::string>()), std::string::npos);

  // One "Added peer" record per peer, in reply order; the array-form peer yields its address
  // 10.0.0.3.
  const auto peers = events_named(o.err, "Added peer");
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0]["fields"]["peer_id"], "leader");
  EXPECT_EQ(peers[1]["fields"]["peer_addr"], "10.0.0.3");
  // No clear-text warning here, because the endpoint is on the loopback.
  EXPECT_TRUE(events_named(o.err,
                           "The join token and its secret go to the leader unencrypted; use an https:// "
                           "endpoint")
                  .empty());
}

TEST_F(NodeJoin, WithoutServicesSendsNullAndPrintsNoServicesLine) {
  ScriptedApi api([](const auto&) {
    // The node id carries an escape sequence that the output must show escaped.
    return ScriptedApi::reply(200, R"({"node_id":"w\u001b[2J","raft_node_id":2,"overlay_ip":"ip","peers":[]})");
  });
  const Output o = join(cluster_token(endpoint(api.port())), {"--mode", "replicate"});
  ASSERT_EQ(o.status, 0) << o.err;
  // Without --services no Services line is printed, and an empty peers array gives a count of 0.
  EXPECT_THAT(o.out, HasSubstr("Node ID:        w\\u{1b}[2J\nRaft Node ID:   2\nOverlay IP:     ip\n"
                               "Mode:           replicate\nPeers:          0\n"));
  // The services field is sent as null, not as an empty list.
  EXPECT_THAT(api.requests().at(0).body, HasSubstr(R"("mode":"replicate","services":null})"));
  EXPECT_TRUE(events_named(o.err, "Added peer").empty());
}

// For the missing peers field the cause points at column 50, which is the length of that body: the
// closing brace, where the field is found missing.
TEST_F(NodeJoin, FailuresOfTheLeaderAndItsReply) {
  const struct {
    std::string name;
    std::string answer;
    std::string report;
  } cases[] = {
      {"refused", ScriptedApi::reply(403, "denied\x1b[0m"),
       "Error: Join request failed: 403 Forbidden - denied\\u{1b}[0m\n"},
      {"not a reply", ScriptedApi::reply(200, R"({"node_id":"w","raft_node_id":2,"overlay_ip":"ip"})"),
       "Error: Failed to parse join response\n\nCaused by:\n    missing field `peers` at line 1 column 50\n"},
      {"not JSON", ScriptedApi::reply(200, "<html>"),
       "Error: Failed to parse join response\n\nCaused by:\n    expected value at line 1 column 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedApi api([&](const auto&) { return c.answer; });
    const Output o = join(cluster_token(endpoint(api.port())), {}, "");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(report(o.err), c.report);
    // Each failure comes after the leader was contacted, and no configuration is saved.
    EXPECT_THAT(o.out, HasSubstr("  Contacting leader at "));
    EXPECT_FALSE(fs::exists(kept_ / "node_config.json"));
  }
  // A connection refused at a closed port is reported as a failed send, with its cause below.
  const Output closed = join(cluster_token(endpoint(closed_port())));
  EXPECT_EQ(closed.status, 1);
  EXPECT_THAT(report(closed.err), StartsWith("Error: Failed to send join request to leader\n\nCaused by:\n    "));
}

// A trailing newline makes the token invalid base64; a token without overlay_cidr fails as JSON,
// with the missing field as the second cause.
TEST_F(NodeJoin, BadTokensFailBeforeAnythingIsMade) {
  const struct {
    std::string token;
    std::string report;
  } cases[] = {
      {cluster_token("127.0.0.1:1") + "\n",
       "Error: Invalid join token\n\nCaused by:\n    0: Invalid join token: not valid base64\n"},
      {cluster_token("127.0.0.1:1", false),
       "Error: Invalid join token\n\nCaused by:\n    0: Invalid join token: not valid JSON\n    1: missing field "
       "`overlay_cidr`"},
  };
  for (const auto& c : cases) {
    const Output o = join(c.token);
    EXPECT_EQ(o.status, 1);
    // Only the first line is printed, so the token is checked before any key is generated.
    EXPECT_EQ(o.out, "Joining Orvane cluster at 10.9.9.9:8080...\n");
    EXPECT_THAT(report(o.err), StartsWith(c.report));
    EXPECT_FALSE(fs::exists(kept_ / "node_config.json"));
  }
  // Standard base64 with its padding is a token too.
  ScriptedApi api([](const auto&) { return ScriptedApi::reply(500, ""); });
  // The same token re-encoded in the standard alphabet with padding; reaching the 500 reply shows
  // that it was accepted.
  const std::string standard = core::base64_encode(core::base64url_decode(cluster_token(endpoint(api.port()))));
  EXPECT_EQ(report(join(standard).err), "Error: Join request failed: 500 Internal Server Error - \n");
}

TEST_F(NodeJoin, AnExistingConfigurationStopsItBeforeTheLeaderIsAsked) {
  ScriptedApi api([](const auto&) { return ScriptedApi::reply(200, "{}"); });
  std::ofstream(dir_.path() / "seed") << "{}";
  // The seed file puts an existing configuration in place before the command runs.
  const Output o = join(cluster_token(endpoint(api.port())), {}, (dir_.path() / "seed").string());
  EXPECT_EQ(o.status, 1);
  // The check runs after the keypair step but before any request, so the API sees nothing and the
  // file stays "{}".
  EXPECT_EQ(o.out, "Joining Orvane cluster at 10.9.9.9:8080...\n  Generating WireGuard keypair...\n");
  EXPECT_EQ(report(o.err),
            "Error: Node already initialized. Configuration exists at /var/lib/orvane/node_config.json. "
            "Remove the config file to join a different cluster.\n");
  EXPECT_TRUE(api.requests().empty());
  EXPECT_EQ(read_file(kept_ / "node_config.json"), "{}");
}

TEST_F(NodeJoin, KeepsTheEndpointsSchemeAndWarnsOfSecretsInClear) {
  // A plain server that is asked for TLS: the https:// endpoint was used as written.
  PlainReplier plain;
  // The https endpoint leads to a plain server, so the connection is made but the TLS handshake
  // fails; accepted() shows the scheme was kept as written, and no warning is logged.
  const Output tls = join(cluster_token("https://" + endpoint(plain.port())));
  EXPECT_EQ(tls.status, 1);
  EXPECT_THAT(report(tls.err), StartsWith("Error: Failed to send join request to leader\n"));
  EXPECT_TRUE(plain.accepted());
  EXPECT_TRUE(events_named(tls.err,
                           "The join token and its secret go to the leader unencrypted; use an https:// "
                           "endpoint")
                  .empty());

  // Plain HTTP to another host: warned of, then refused by the client itself (the port is out
  // of range), so nothing leaves the machine.
  const Output clear = join(cluster_token("10.0.0.1:99999"));
  EXPECT_EQ(clear.status, 1);
  const auto warned = events_named(clear.err,
                                   "The join token and its secret go to the leader unencrypted; use an "
                                   "https:// endpoint");
  ASSERT_EQ(warned.size(), 1u) << clear.err;
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(warned[0]["fields"]["url"], "http://10.0.0.1:99999/api/v1/cluster/join");
  EXPECT_THAT(report(clear.err), StartsWith("Error: Failed to send join request to leader\n"));

  // A blank in the endpoint makes no URL: nothing is sent.
  ScriptedApi api([](const auto&) { return ScriptedApi::reply(200, "{}"); });
  // The blank makes the endpoint unusable, so the command fails and the API receives no request.
  const Output blank = join(cluster_token("127.0.0.1 :" + std::to_string(api.port())));
  EXPECT_THAT(report(blank.err), StartsWith("Error: Failed to send join request to leader\n"));
  EXPECT_TRUE(api.requests().empty());
}

// ---- the client commands ----

class NodeClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::can_hide_data_dir()) GTEST_SKIP() << "needs root and unshare to hide /var/lib/orvane";
  }

  // Runs the command with a saved configuration whose cluster API is 127.0.0.1:port.
  Output run(const std::vector<std::string>& args, std::uint16_t port, bool leader = true,
             const std::string& node_id = "self") {
    nlohmann::ordered_json config;
    config["node_id"] = node_id;
    config["raft_node_id"] = 1;
    config["advertise_addr"] = "127.0.0.1";
    config["api_port"] = port;
    config["raft_port"] = 9000;
    config["overlay_port"] = 51820;
    config["overlay_cidr"] = "10.200.0.0/16";
    // A recognizable private key, so the tests can check that it is never printed.
    config["wireguard_private_key"] = "PRIVATE";
    config["wireguard_public_key"] = "PUBLIC";
    config["is_leader"] = leader;
    config["created_at"] = "2024-05-01T12:00:00+00:00";
    std::ofstream(dir_.path() / "config") << config.dump(2);
    std::vector<std::string> all{"node"};
    all.insert(all.end(), args.begin(), args.end());
    // The configuration file is passed as the seed, and there is no kept directory.
    return run_orvane_privately(all, {}, (dir_.path() / "config").string(), "");
  }
  // The same without any configuration.
  Output run_bare(const std::vector<std::string>& args) {
    std::vector<std::string> all{"node"};
    all.insert(all.end(), args.begin(), args.end());
    // An empty seed means the command runs with no configuration at all.
    return run_orvane_privately(all, {}, "", "");
  }

  TempDir dir_;
};

// Pads to the width but never cuts: padded("abc", 5) is "abc  ", while padded("abcdef", 5) stays
// "abcdef".
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}
// Columns of 36, 20, 10, 10 and 6 characters separated by single spaces, matching kTableHeader;
// services are not padded.
std::string row(const std::string& id, const std::string& address, const std::string& status, const std::string& mode,
                const std::string& leader, const std::string& services) {
  return padded(id, 36) + " " + padded(address, 20) + " " + padded(status, 10) + " " + padded(mode, 10) + " " +
         padded(leader, 6) + " " + services + "\n";
}

constexpr std::string_view kTableHeader =
    "NODE ID                              ADDRESS              STATUS     MODE       LEADER SERVICES\n";

TEST_F(NodeClient, ListShowsTheClustersNodes) {
  ScriptedApi api([](const auto&) {
    return ScriptedApi::reply(
        200,
        R"([{"id":"self","address":"127.0.0.1:8080","status":"ready","mode":"full","services":[],"is_leader":true},)"
        R"({"labels":{},"id":"n\u001b]0;x\u0007","address":"10.0.0.2:8080","status":"ready","mode":"replicate",)"
        R"("services":["a","bb","abcdefghijklmnopqrstuvwxyzabcd"],"is_leader":false},)"
        R"({"id":"n3","address":"10.0.0.3","status":"s","mode":"m","services":["ééééééééééé"],"is_leader":false}])");
  });
  const Output o = run({"list"}, api.port());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, std::string(kTableHeader) + std::string(100, '-') + "\n" +
                       "self                                 127.0.0.1:8080       ready      full       *      -\n"
                       "n\\u{1b}]0;x\\u{7}                     10.0.0.2:8080        ready      replicate         "
                       "a, bb, abcdefghij...\n"
                       "n3                                   10.0.0.3             s          m                 "
                       "éééééééé...\n");
  // The list comes from a GET of the nodes route.
  EXPECT_EQ(api.requests().at(0).method, "GET");
  EXPECT_EQ(api.requests().at(0).path, "/api/v1/cluster/nodes");

  const Output json = run({"list", "--output", "json"}, api.port());
  ASSERT_EQ(json.status, 0) << json.err;
  // JSON output is pretty-printed with two-space indents, and it keeps the id's control characters
  // escaped as JSON escapes them.
  EXPECT_THAT(json.out, StartsWith("[\n  {\n    \"id\": \"self\",\n    \"address\": \"127.0.0.1:8080\",\n"
                                   "    \"status\": \"ready\",\n    \"mode\": \"full\",\n    \"services\": [],\n"
                                   "    \"is_leader\": true\n  },\n  {\n    \"id\": \"n\\u001b]0;x\\u0007\","));
  EXPECT_EQ(nlohmann::json::parse(json.out).size(), 3u);
}

TEST_F(NodeClient, ListFallsBackToTheLocalNode) {
  ScriptedApi missing([](const auto&) { return ScriptedApi::reply(404, "{}"); });
  const Output o = run({"list"}, missing.port());
  ASSERT_EQ(o.status, 0) << o.err;
  // A 404 falls back to the saved configuration: a "local" status, a mode of "leader" because
  // is_leader is true, "*" and "-".
  EXPECT_EQ(o.out, std::string(kTableHeader) + std::string(100, '-') + "\n" +
                       row("self", "127.0.0.1:" + std::to_string(missing.port()), "local", "leader", "*", "-"));
  const auto warned = events_named(o.err, "Could not connect to cluster API. Showing local node only.");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "WARN");

  // "JSON" in capitals does not select JSON output, so a table row is printed; a non-leader is
  // shown with the mode "worker" and an empty leader column.
  const Output closed = run({"list", "--output", "JSON"}, closed_port(), false);
  ASSERT_EQ(closed.status, 0) << closed.err;
  EXPECT_THAT(closed.out, HasSubstr(" local      worker            -\n"));

  // A successful reply whose objects lack fields also falls back, but with status "unknown" and
  // without the connection warning.
  ScriptedApi garbled([](const auto&) { return ScriptedApi::reply(200, R"([{"id":"x"}])"); });
  const Output unknown = run({"list", "--output", "json"}, garbled.port());
  ASSERT_EQ(unknown.status, 0) << unknown.err;
  EXPECT_EQ(unknown.out,
            "[\n  {\n    \"id\": \"self\",\n    \"address\": \"127.0.0.1:" + std::to_string(garbled.port()) +
                "\",\n    \"status\": \"unknown\",\n    \"mode\": \"leader\",\n    \"services\": [],\n"
                "    \"is_leader\": true\n  }\n]\n");
  EXPECT_TRUE(events_named(unknown.err, "Could not connect to cluster API. Showing local node only.").empty());
}

TEST_F(NodeClient, ListGivesUpOnAHangingApiAfterItsTimeOut) {
  // An empty answer leaves the request unanswered, so list has to time out on its own.
  ScriptedApi hanging([](const auto&) { return std::string(); });
  const auto start = std::chrono::steady_clock::now();
  const Output o = run({"list"}, hanging.port());
  EXPECT_EQ(o.status, 0) << o.err;
  // At least 10 seconds pass before list gives up and shows the local row, with status 0.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_THAT(o.out, HasSubstr(" local      leader     *      -\n"));
}

TEST_F(NodeClient, StatusOfThisNodeIsLocal) {
  // The node's own status is built from its configuration alone, so a closed port does not matter;
  // a non-leader shows the role Worker.
  const Output o = run({"status"}, closed_port(), false);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, StartsWith("Node Status\n" + std::string(50, '=') +
                                "\n\nNode ID:            self\nRaft Node ID:       1\nRole:               Worker\n"
                                "Created At:         2024-05-01T12:00:00+00:00\n\nNetwork Configuration:\n"
                                "  Advertise Address: 127.0.0.1\n  API Port:          "));
  EXPECT_THAT(o.out, HasSubstr("\n  Raft Port:         9000\n  Overlay Port:      51820\n"
                               "  Overlay CIDR:      10.200.0.0/16\n\nWireGuard:\n  Public Key:        PUBLIC\n\n"
                               "Endpoints:\n  API:   http://127.0.0.1:"));
  EXPECT_THAT(o.out, HasSubstr("\n  Raft:  127.0.0.1:9000\n  WG:    127.0.0.1:51820/udp\n"));
  // The private key from the configuration is never printed.
  EXPECT_EQ(o.out.find("PRIVATE"), std::string::npos);
  // Naming the node's own id explicitly is also answered locally.
  EXPECT_EQ(run({"status", "self"}, closed_port()).status, 0);
  // A worker's id was the cluster's to choose.
  EXPECT_THAT(run({"status"}, closed_port(), false, "w\x1b[2J").out, HasSubstr("Node ID:            w\\u{1b}[2J\n"));
}

TEST_F(NodeClient, StatusOfAnotherNodeAsksTheCluster) {
  ScriptedApi api([](const orvane::testing::TestRequest& r) {
    // The id is percent-encoded in the path: "/" becomes %2F and "?" becomes %3F.
    if (r.path == "/api/v1/cluster/nodes/a%2Fb%3Fc") {
      return ScriptedApi::reply(200, R"({"id":"a/b?c","address":"x\r","status":"ready","mode":"full",)"
                                     R"("services":["web","db"],"is_leader":false})");
    }
    if (r.path == "/api/v1/cluster/nodes/n2") {
      return ScriptedApi::reply(200,
                                R"({"id":"n2","address":"y","status":"s","mode":"m","services":[],"is_leader":true})");
    }
    if (r.path == "/api/v1/cluster/nodes/bad") return ScriptedApi::reply(200, R"({"id":"bad"})");
    if (r.path == "/api/v1/cluster/nodes/broken") return ScriptedApi::reply(500, "");
    return ScriptedApi::reply(404, "");
  });
  const std::string heading = "Node Status\n" + std::string(50, '=') + "\n\n";
  const Output o = run({"status", "a/b?c"}, api.port());
  ASSERT_EQ(o.status, 0) << o.err;
  // The carriage return in the address is shown escaped, and services are joined with ", ".
  EXPECT_EQ(o.out, heading +
                       "Node ID:    a/b?c\nAddress:    x\\r\nStatus:     ready\nMode:       full\n"
                       "Leader:     No\nServices:   web, db\n");
  // With no services the Services line is left out, and is_leader true reads Yes.
  EXPECT_EQ(run({"status", "n2"}, api.port()).out,
            heading + "Node ID:    n2\nAddress:    y\nStatus:     s\nMode:       m\nLeader:     Yes\n");

  const struct {
    std::string id;
    std::string report;
  } failures[] = {
      {"gone", "Error: Node 'gone' not found in cluster\n"},
      {"broken", "Error: Node 'broken' not found in cluster\n"},
      {"bad", "Error: Failed to parse node status\n\nCaused by:\n    missing field `address` at line 1 column 12\n"},
  };
  for (const auto& f : failures) {
    const Output failed = run({"status", f.id}, api.port());
    EXPECT_EQ(failed.status, 1) << f.id;
    EXPECT_EQ(report(failed.err), f.report);
  }
  // A connection that cannot be made is reported as a failed fetch, with its cause below.
  EXPECT_THAT(report(run({"status", "n2"}, closed_port()).err),
              StartsWith("Error: Failed to fetch node status\n\nCaused by:\n    "));
}

TEST_F(NodeClient, RemoveAsksTheClusterToDropANode) {
  ScriptedApi api([](const orvane::testing::TestRequest& r) {
    // Any path that starts with the n2 route succeeds, the ?force=true form included; everything
    // else gets 409.
    return r.path.starts_with("/api/v1/cluster/nodes/n2") ? ScriptedApi::reply(200, "")
                                                          : ScriptedApi::reply(409, "busy");
  });
  const Output o = run({"remove", "n2"}, api.port());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Removing node 'n2' from cluster...\nNode 'n2' removed successfully.\n"
            "Services have been migrated to other nodes.\n");
  const Output forced = run({"remove", "n2", "--force"}, api.port());
  // A forced removal leaves out the migration line and logs one record instead.
  EXPECT_EQ(forced.out, "Removing node 'n2' from cluster...\nNode 'n2' removed successfully.\n");
  EXPECT_EQ(events_named(forced.err, "Force removal enabled - services will not be migrated").size(), 1u);
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].path, "/api/v1/cluster/nodes/n2");
  EXPECT_EQ(requests[1].path, "/api/v1/cluster/nodes/n2?force=true");

  // A 409 is named Conflict from its code, followed by the body.
  EXPECT_EQ(report(run({"remove", "n3"}, api.port()).err), "Error: Failed to remove node: 409 Conflict - busy\n");
  // Removing the node itself is refused before any request: the count below stays at 3, two for n2
  // and one for n3.
  EXPECT_EQ(report(run({"remove", "self"}, api.port()).err),
            "Error: Cannot remove the current node. To leave the cluster, stop the node and remove its data "
            "directory.\n");
  EXPECT_EQ(api.requests().size(), 3u);
  // An unreachable API is reported as a failed send.
  EXPECT_THAT(report(run({"remove", "n2"}, closed_port()).err),
              StartsWith("Error: Failed to send remove request\n\nCaused by:\n    "));
}

TEST_F(NodeClient, SetModeChecksTheModeFirst) {
  const struct {
    std::vector<std::string> args;
    std::string report;
  } refused[] = {
      {{"set-mode", "n2", "--mode", "dedicated"}, "Error: Mode 'dedicated' requires --services to be specified\n"},
      {{"set-mode", "n2", "--mode", "FULL"},
       "Error: Invalid mode 'FULL'. Valid modes are: full, replicate, dedicated\n"},
  };
  // These run without any configuration and still get the mode errors, so the mode is checked
  // before the configuration is loaded; modes are case-sensitive, and dedicated needs --services.
  for (const auto& r : refused) {
    const Output o = run_bare(r.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(report(o.err), r.report);
  }
  ScriptedApi api([](const orvane::testing::TestRequest& r) {
    // 204 with an empty body counts as success, and any other path gets a 400.
    return r.path == "/api/v1/cluster/nodes/n2/mode" ? ScriptedApi::reply(204, "") : ScriptedApi::reply(400, "no");
  });
  const Output o = run({"set-mode", "n2", "--mode", "replicate", "--services", "a", "--services", "b"}, api.port());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Setting mode for node 'n2'...\nNode 'n2' mode set to 'replicate'.\nServices: a, b\n");
  const Output full = run({"set-mode", "n2", "--mode", "full"}, api.port());
  EXPECT_EQ(full.out, "Setting mode for node 'n2'...\nNode 'n2' mode set to 'full'.\n");
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  // Services given twice go as a list; without them, full sends null.
  EXPECT_EQ(requests[0].body, R"({"mode":"replicate","services":["a","b"]})");
  EXPECT_EQ(requests[1].body, R"({"mode":"full","services":null})");
  EXPECT_EQ(report(run({"set-mode", "x", "--mode", "full"}, api.port()).err),
            "Error: Failed to set node mode: 400 Bad Request - no\n");
  EXPECT_THAT(report(run({"set-mode", "x", "--mode", "full"}, closed_port()).err),
              StartsWith("Error: Failed to send set-mode request\n\nCaused by:\n    "));
}

// The label checks also run without configuration, so they come before loading it: an empty key
// and a missing '=' are refused.
TEST_F(NodeClient, LabelSplitsAtTheFirstEquals) {
  for (const auto& [label, message] : std::vector<std::pair<std::string, std::string>>{
           {"=x", "Error: Label key cannot be empty\n"},
           {"novalue", "Error: Invalid label format 'novalue'. Expected key=value format.\n"}}) {
    EXPECT_EQ(report(run_bare({"label", "n2", label}).err), message);
  }
  ScriptedApi api([](const orvane::testing::TestRequest& r) {
    return r.path == "/api/v1/cluster/nodes/n2/labels" ? ScriptedApi::reply(201, "") : ScriptedApi::reply(503, "");
  });
  // Only the first '=' splits, so "a=b=c" becomes key a and value b=c; a 201 counts as success.
  const Output o = run({"label", "n2", "a=b=c"}, api.port());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Adding label to node 'n2'...\nLabel 'a=b=c' added to node 'n2'.\n");
  EXPECT_EQ(api.requests().at(0).method, "POST");
  EXPECT_EQ(api.requests().at(0).body, R"({"key":"a","value":"b=c"})");
  // An empty value passes the check, and the request is made; it fails here only because the route
  // answers 503.
  EXPECT_EQ(report(run({"label", "n3", "k="}, api.port()).err),
            "Error: Failed to add label: 503 Service Unavailable - \n");
  EXPECT_THAT(report(run({"label", "n2", "k=v"}, closed_port()).err),
              StartsWith("Error: Failed to send label request\n\nCaused by:\n    "));
}

TEST_F(NodeClient, WithoutAConfigurationEveryCommandSaysSo) {
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"status"}, {"remove", "n2"}, {"set-mode", "n2", "--mode", "full"}, {"label", "n2", "k=v"}};
  // Every node command that needs a cluster checks for the saved configuration and fails with the
  // same report when it is absent.
  for (const auto& args : commands) {
    const Output o = run_bare(args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(report(o.err), "Error: Node not initialized. Run 'orvane node init' or 'orvane node join' first.\n")
        << args[0];
  }
}

}  // namespace
}  // namespace orvane::cli
