// The node commands' records and texts: the configuration file, the join tokens, the time texts
// and the cluster API's paths.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cluster_api.h"
#include "command_error.h"
#include "failure_report.h"
#include "join_tokens.h"
#include "node_config.h"
#include "node_setup.h"
#include "orvane/core/async_runtime.h"
#include "orvane/core/base64.h"
#include "orvane/spec/read_error.h"
#include "temp_dir.h"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using registry::fixtures::TempDir;

const NodeConfig kConfig{"2f0c6f8e-4d5e-4b1a-9c7d-1e2f3a4b5c6d",
                         1,
                         "10.0.0.1",
                         8080,
                         9000,
                         51820,
                         "10.200.0.0/16",
                         "cHJpdmF0ZQ==",
                         "cHVibGlj",
                         true,
                         "2024-05-01T12:00:00.250+00:00"};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The report a failure would print at the process entry.
template <class F>
std::string report_of(F f) {
  try {
    f();
  } catch (...) {
    return failure_report(std::current_exception());
  }
  return "no failure";
}

std::string parse_failure(std::string_view text) {
  try {
    parse_node_config(text);
  } catch (const spec::ReadError& e) {
    return e.message();
  }
  return "no failure";
}

TEST(NodeConfigFile, WritesElevenMembersInOrderAndReadsThemBack) {
  const std::string text = node_config_text(kConfig);
  EXPECT_EQ(text,
            "{\n"
            "  \"node_id\": \"2f0c6f8e-4d5e-4b1a-9c7d-1e2f3a4b5c6d\",\n"
            "  \"raft_node_id\": 1,\n"
            "  \"advertise_addr\": \"10.0.0.1\",\n"
            "  \"api_port\": 8080,\n"
            "  \"raft_port\": 9000,\n"
            "  \"overlay_port\": 51820,\n"
            "  \"overlay_cidr\": \"10.200.0.0/16\",\n"
            "  \"wireguard_private_key\": \"cHJpdmF0ZQ==\",\n"
            "  \"wireguard_public_key\": \"cHVibGlj\",\n"
            "  \"is_leader\": true,\n"
            "  \"created_at\": \"2024-05-01T12:00:00.250+00:00\"\n"
            "}");
  EXPECT_EQ(parse_node_config(text), kConfig);
  NodeConfig odd = kConfig;
  odd.advertise_addr = "h\"\\\x01é";
  odd.raft_node_id = UINT64_MAX;
  EXPECT_EQ(parse_node_config(node_config_text(odd)), odd);
}

TEST(NodeConfigFile, ReadsAnyOrderAndSkipsMembersItDoesNotKnow) {
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(node_config_text(kConfig));
  nlohmann::ordered_json reversed;
  reversed["labels"] = {{"env", "prod"}};
  const std::vector<std::string> keys = {
      "created_at", "is_leader", "wireguard_public_key", "wireguard_private_key", "overlay_cidr", "overlay_port",
      "raft_port",  "api_port",  "advertise_addr",       "raft_node_id",          "node_id"};
  for (const std::string& key : keys) reversed[key] = json[key];
  EXPECT_EQ(parse_node_config(reversed.dump()), kConfig);
}

TEST(NodeConfigFile, ReaderMessagesNameWhatIsWrong) {
  const std::string good = node_config_text(kConfig);
  auto without = [&](std::initializer_list<const char*> keys) {
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(good);
    for (const char* key : keys) json.erase(key);
    return json.dump();
  };
  auto with = [&](const char* key, nlohmann::ordered_json value) {
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(good);
    json[key] = std::move(value);
    return json.dump();
  };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {without({"created_at"}), "missing field `created_at`"},
      {without({"created_at", "node_id"}), "missing field `node_id`"},
      {with("api_port", 70000), "invalid value: integer `70000`, expected u16"},
      {with("api_port", -1), "invalid value: integer `-1`, expected u16"},
      {with("api_port", 8080.5), "invalid type: floating point `8080.5`, expected u16"},
      {with("is_leader", "true"), "invalid type: string \"true\", expected a boolean"},
      {with("raft_node_id", "1"), "invalid type: string \"1\", expected u64"},
      {with("overlay_cidr", nullptr), "invalid type: null, expected a string"},
      {"{\"node_id\": \"a\", \"node_id\": \"b\"}", "duplicate field `node_id`"},
      {"", "EOF while parsing a value"},
      {good + "\n" + good, "trailing characters"},
      {"[]", "invalid length 0, expected struct NodeConfig with 11 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_failure(c.text), c.message) << c.text;
}

class NodeConfigStore : public ::testing::Test {
 protected:
  void save(const fs::path& dir, const NodeConfig& config = kConfig) {
    runtime_.block_on(save_node_config(dir, config, runtime_.blocking().get_executor()));
  }
  NodeConfig load(const fs::path& dir) {
    return runtime_.block_on(load_node_config(dir, runtime_.blocking().get_executor()));
  }

  TempDir dir_;
  core::AsyncRuntime runtime_{2};
};

TEST_F(NodeConfigStore, SavesForTheOwnerAloneAndLoadsIt) {
  save(dir_.path());
  const fs::path file = dir_.path() / "node_config.json";
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), node_config_text(kConfig));
  EXPECT_EQ(load(dir_.path()), kConfig);
  // An earlier file that others could read is replaced by one they cannot; nothing else stays.
  fs::permissions(file, fs::perms(0644));
  NodeConfig other = kConfig;
  other.node_id = "other";
  save(dir_.path(), other);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(load(dir_.path()), other);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(NodeConfigStore, ALinkPlantedInItsPlaceIsReplacedNotFollowed) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, dir_.path() / "node_config.json");
  save(dir_.path());
  EXPECT_EQ(read_file(elsewhere), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_.path() / "node_config.json")));
}

TEST_F(NodeConfigStore, AWriteThatFailsHalfWayLeavesTheEarlierFileWhole) {
  save(dir_.path());
  const std::string before = read_file(dir_.path() / "node_config.json");
  // A full disk, as far as the writer can tell: writes past 64 bytes fail with EFBIG.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  NodeConfig other = kConfig;
  other.node_id = "other";
  const std::string report = report_of([&] { save(dir_.path(), other); });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  const std::string path = (dir_.path() / "node_config.json").string();
  EXPECT_EQ(report, "Error: Failed to write node config to " + path +
                        "\n\nCaused by:\n    failed to write the temporary file: File too large\n");
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(NodeConfigStore, FailuresNameTheFile) {
  const std::string missing = (dir_.path() / "none" / "node_config.json").string();
  EXPECT_EQ(report_of([&] { save(dir_.path() / "none"); }),
            "Error: Failed to write node config to " + missing +
                "\n\nCaused by:\n    failed to open the data directory: No such file or directory\n");
  EXPECT_EQ(report_of([&] { load(dir_.path() / "none"); }),
            "Error: Failed to read node config from " + missing +
                "\n\nCaused by:\n    failed to open the file: No such file or directory\n");
  std::ofstream(dir_.path() / "node_config.json") << "{\"node_id\": \"\xff\"}";
  EXPECT_EQ(report_of([&] { load(dir_.path()); }), "Error: Failed to read node config from " +
                                                       (dir_.path() / "node_config.json").string() +
                                                       "\n\nCaused by:\n    the file is not valid UTF-8\n");
  std::ofstream(dir_.path() / "node_config.json") << "{}";
  EXPECT_EQ(report_of([&] { load(dir_.path()); }),
            "Error: Failed to parse node config\n\nCaused by:\n    missing field `node_id` at line 1 column 2\n");
}

TEST(NodeSetup, TimesAreUtcWithTheShortestExactFraction) {
  using namespace std::chrono;
  const sys_days day = 2024y / May / 1;
  const struct {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {day + 12h, "2024-05-01T12:00:00+00:00"},
      {day + 12h + 250ms, "2024-05-01T12:00:00.250+00:00"},
      {day + 1s + 1500us, "2024-05-01T00:00:01.001500+00:00"},
      {day + 23h + 59min + 59s + 7ns, "2024-05-01T23:59:59.000000007+00:00"},
      {sys_days(1970y / January / 1) + 0s, "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.time), c.text);
}

TEST(JoinTokens, TheClusterTokenIsUrlSafeCompactJsonInFieldOrder) {
  const ClusterJoinToken token{
      "10.0.0.1:8080", "10.0.0.1:9000", "PUB+/=", "10.200.0.0/16", new_join_secret(), "2024-05-01T12:00:00+00:00"};
  const std::string text = encode_cluster_join_token(token);
  EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(core::base64url_decode(text),
            R"({"api_endpoint":"10.0.0.1:8080","raft_endpoint":"10.0.0.1:9000","leader_wg_pubkey":"PUB+/=",)"
            R"("overlay_cidr":"10.200.0.0/16","auth_secret":")" +
                token.auth_secret + R"(","created_at":"2024-05-01T12:00:00+00:00"})");
  EXPECT_EQ(decode_cluster_join_token(text), token);
  // The same JSON in the standard alphabet with its padding reads the same.
  EXPECT_EQ(decode_cluster_join_token(core::base64_encode(core::base64url_decode(text))), token);
}

TEST(JoinTokens, TheSecretIs32RandomBytes) {
  const std::string secret = new_join_secret();
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(core::base64url_decode(secret).size(), 32u);
  EXPECT_NE(new_join_secret(), secret);
}

TEST(JoinTokens, ClusterTokenFailuresGoUnderInvalidJoinToken) {
  const std::string json = R"({"api_endpoint":"a","raft_endpoint":"b","leader_wg_pubkey":"c","auth_secret":"e",)"
                           R"("created_at":"f"})";
  const struct {
    std::string text;
    std::string report;
  } cases[] = {
      {core::base64url_encode(json) + "\n",
       "Error: Invalid join token\n\nCaused by:\n    0: Invalid join token: not valid base64\n"},
      {core::base64url_encode(json),
       "Error: Invalid join token\n\nCaused by:\n    0: Invalid join token: not valid JSON\n"
       "    1: missing field `overlay_cidr` at line 1 column 98\n"},
      {core::base64url_encode("{}") + "-=",
       "Error: Invalid join token\n\nCaused by:\n    0: Invalid join token: not valid base64\n"},
  };
  for (const auto& c : cases) {
    const std::string report = report_of([&] { decode_cluster_join_token(c.text); });
    EXPECT_EQ(report.substr(0, c.report.size()), c.report) << c.text;
  }
}

TEST(JoinTokens, TheDeploymentTokenCarriesTheKeyForJoin) {
  const std::string plain = encode_join_token("10.0.0.1:8080", "web", "k.e.y", std::nullopt);
  EXPECT_EQ(core::base64url_decode(plain),
            R"({"api_endpoint":"10.0.0.1:8080","deployment":"web","key":"k.e.y","service":null})");
  EXPECT_EQ(encode_join_token("10.0.0.1:8080", "web", "k.e.y", std::nullopt), plain);
  const std::string odd = encode_join_token("http://h", "we\"b é~~~", "", "frontend");
  EXPECT_EQ(odd.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(core::base64url_decode(odd),
            R"({"api_endpoint":"http://h","deployment":"we\"b é~~~","key":"","service":"frontend"})");
  EXPECT_EQ(decode_token_text(odd), core::base64url_decode(odd));
}

TEST(ClusterApi, NodeIdsStayOnePathSegment) {
  const struct {
    std::string_view id;
    std::string_view segment;
  } cases[] = {{"2f0c6f8e-4d5e-4b1a", "2f0c6f8e-4d5e-4b1a"},
               {"a/b?c#d", "a%2Fb%3Fc%23d"},
               {"..", "%2E%2E"},
               {".", "%2E"},
               {"a.b_c~", "a.b_c~"},
               {"50% é", "50%25%20%C3%A9"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(path_segment(c.id), c.segment) << c.id;
  EXPECT_EQ((ClusterReply{404, "no \x1b[31mnode", nullptr}).status_and_body(), "404 Not Found - no \\u{1b}[31mnode");
  EXPECT_EQ((ClusterReply{599, "", nullptr}).status_and_body(), "599 <unknown status code> - ");
}

}  // namespace
}  // namespace orvane::cli
