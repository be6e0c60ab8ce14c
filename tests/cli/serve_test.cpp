// `serve` and the `token` commands through the built binary, talking to the server over real
// sockets on 127.0.0.1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "http_client.h"
#include "orvane/api/api_error.h"
#include "orvane/api/config.h"
#include "orvane/api/jwt.h"
#include "orvane/core/base64.h"
#include "otlp_collector.h"
#include "run_binary.h"

extern char** environ;

namespace orvane::cli {
namespace {

using api::testing::HttpReply;
using testing::run_orvane;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// `orvane serve` on a free port of 127.0.0.1, its standard error in a file.
class ServeProcess {
 public:
  explicit ServeProcess(std::vector<std::string> env = {}, std::vector<std::string> args = {})
      : port_(api::testing::free_port()),
        err_path_(std::filesystem::temp_directory_path() / ("orvane-serve-" + std::to_string(getpid()) + "-" +
                                                             std::to_string(port_) + ".err")) {
    const char* binary = std::getenv("ORVANE_BINARY");
    if (binary == nullptr) throw std::runtime_error("ORVANE_BINARY is not set");
    std::vector<std::string> argv_text{binary, "serve", "--bind", "127.0.0.1:" + std::to_string(port_)};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      for (const char* name : {"ORVANE_JWT_SECRET", "ORVANE_API_KEY", "ORVANE_API_SECRET"}) unsetenv(name);
      setenv("ORVANE_LOG", "info", 1);
      for (const std::string& e : env) {
        const auto eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      execve(binary, argv.data(), environ);
      _exit(127);
    }
    serving_ = api::testing::wait_until_serving(port_);
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(err_path_);
  }

  bool serving() const { return serving_; }
  std::uint16_t port() const { return port_; }
  std::string log() const { return read_file(err_path_); }

  // The exit status after the signal, or -1 when the process outlives the time-out.
  int stop(int signal_number = SIGTERM) {
    kill(pid_, signal_number);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  std::uint16_t port_;
  std::filesystem::path err_path_;
  pid_t pid_ = -1;
  bool serving_ = false;
};

std::string token_for(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> full{"token", "create", "--quiet"};
  full.insert(full.end(), args.begin(), args.end());
  const auto output = run_orvane(full, env);
  EXPECT_EQ(output.status, 0) << output.err;
  return output.out.substr(0, output.out.find('\n'));
}

TEST(ServeBinary, AnswersTheApiAndDrainsOnSigterm) {
  ServeProcess server({"ORVANE_JWT_SECRET=shared-secret"});
  ASSERT_TRUE(server.serving()) << server.log();
  const std::uint16_t port = server.port();

  const HttpReply live = api::testing::http(port, "GET", "/health/live");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.body, R"({"status":"ok","version":"0.1.0"})");
  EXPECT_EQ(live.header("content-type"), "application/json");
  EXPECT_EQ(live.header("access-control-allow-origin"), "*");
  EXPECT_EQ(live.header("vary"), "origin, access-control-request-method, access-control-request-headers");

  const HttpReply patch = api::testing::http(port, "PATCH", "/health/ready");
  EXPECT_EQ(patch.status, 405);
  EXPECT_EQ(patch.header("allow"), "GET,HEAD");

  const HttpReply preflight = api::testing::http(port, "OPTIONS", "/api/v1/deployments", {"origin: https://ui.example"});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "*");
  EXPECT_EQ(preflight.header("access-control-max-age"), "3600");

  const HttpReply anonymous = api::testing::http(port, "GET", "/api/v1/deployments");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, R"({"error":"unauthorized","message":"Unauthorized: Missing Authorization header"})");

  // A token made offline with the server's secret is accepted.
  const std::string admin = token_for({}, {"ORVANE_JWT_SECRET=shared-secret"});
  const HttpReply list = api::testing::http(port, "GET", "/api/v1/deployments", {"authorization: Bearer " + admin});
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, "[]");
  const std::string foreign = token_for({"--secret", "other"});
  EXPECT_EQ(api::testing::http(port, "GET", "/api/v1/deployments", {"authorization: Bearer " + foreign}).status, 401);

  const std::string reader = token_for({"--roles", "reader", "--secret", "shared-secret"});
  const HttpReply scale = api::testing::post_json(port, "/api/v1/deployments/shop/services/web/scale",
                                                  R"({"replicas":3})", {"authorization: Bearer " + reader});
  EXPECT_EQ(scale.status, 403);
  EXPECT_EQ(scale.body, R"({"error":"forbidden","message":"Forbidden: Role 'operator' required"})");

  EXPECT_EQ(server.stop(SIGTERM), 0);
  const std::string log = server.log();
  const std::size_t received = log.find("Shutdown signal received, starting graceful shutdown");
  const std::size_t server_down = log.find("API server shut down");
  const std::size_t complete = log.find("Server shutdown complete");
  ASSERT_NE(received, std::string::npos) << log;
  EXPECT_LT(received, server_down);
  EXPECT_LT(server_down, complete);
  EXPECT_NE(complete, std::string::npos);
}

TEST(ServeBinary, TokenRoute) {
  ServeProcess server({"ORVANE_API_KEY=ops", "ORVANE_API_SECRET=long-and-random"});
  ASSERT_TRUE(server.serving()) << server.log();
  const std::uint16_t port = server.port();

  const HttpReply issued = api::testing::post_json(port, "/auth/token", R"({"api_key":"ops","api_secret":"long-and-random"})");
  ASSERT_EQ(issued.status, 200);
  const auto body = nlohmann::ordered_json::parse(issued.body);
  std::vector<std::string> members;
  for (const auto& item : body.items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"access_token", "token_type", "expires_in"}));
  EXPECT_EQ(body["token_type"], "Bearer");
  EXPECT_EQ(body["expires_in"], 3600);
  const std::string token = body["access_token"];
  EXPECT_EQ(api::testing::http(port, "GET", "/api/v1/deployments", {"authorization: Bearer " + token}).status, 200);

  const HttpReply wrong = api::testing::post_json(port, "/auth/token", R"({"api_key":"dev","api_secret":"dev-secret"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, R"({"error":"unauthorized","message":"Unauthorized: Invalid credentials"})");

  const HttpReply empty = api::testing::post_json(port, "/auth/token", "{}");
  EXPECT_EQ(empty.status, 422);
  EXPECT_NE(empty.body.find("api_key"), std::string::npos) << empty.body;

  const std::string text = "api_key=ops";
  EXPECT_EQ(api::testing::http(port, "POST", "/auth/token", {"content-type: text/plain"}, &text).status, 415);

  const std::string too_large(2 * 1024 * 1024 + 1, ' ');
  EXPECT_EQ(api::testing::post_json(port, "/auth/token", too_large).status, 413);

  // Credentials from the environment: no warning about defaults.
  EXPECT_EQ(server.stop(SIGINT), 0);
  EXPECT_EQ(count(server.log(), "Using default API"), 0u);
  EXPECT_EQ(count(server.log(), "Using default JWT secret - NOT SAFE FOR PRODUCTION"), 1u);
}

TEST(ServeBinary, BurstIsLimitedWithOneWarningPerRefusal) {
  ServeProcess server;
  ASSERT_TRUE(server.serving()) << server.log();
  std::vector<std::future<std::vector<HttpReply>>> clients;
  for (int c = 0; c < 8; ++c) {
    clients.push_back(std::async(std::launch::async, [port = server.port()] {
      std::vector<HttpReply> replies;
      for (int i = 0; i < 25; ++i) replies.push_back(api::testing::http(port, "GET", "/health/live"));
      return replies;
    }));
  }
  std::size_t refused = 0;
  for (auto& client : clients) {
    for (const HttpReply& reply : client.get()) {
      if (reply.status != 429) continue;
      ++refused;
      EXPECT_EQ(reply.body, R"({"error":"rate_limited","message":"Rate limited"})");
      EXPECT_EQ(reply.body.size(), 49u);
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(count(server.log(), "Rate limit exceeded"), refused);
}

TEST(ServeBinary, DefaultsAreWarnedAndMatchTokenCreate) {
  ServeProcess server({"ORVANE_JWT_SECRET=se\xffcret"});  // not UTF-8: counts as unset
  ASSERT_TRUE(server.serving()) << server.log();
  const std::string token = token_for({}, {"ORVANE_JWT_SECRET"});
  EXPECT_EQ(api::testing::http(server.port(), "GET", "/api/v1/deployments", {"authorization: Bearer " + token}).status,
            200);
  EXPECT_EQ(api::testing::post_json(server.port(), "/auth/token", R"(["dev","dev-secret"])").status, 200);
  EXPECT_EQ(server.stop(), 0);
  const std::string log = server.log();
  EXPECT_EQ(count(log, "Using default JWT secret - NOT SAFE FOR PRODUCTION"), 1u);
  EXPECT_EQ(count(log, "Using default API key - NOT SAFE FOR PRODUCTION"), 1u);
  EXPECT_EQ(count(log, "Using default API secret - NOT SAFE FOR PRODUCTION"), 1u);
}

TEST(ServeBinary, BindFailures) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t size = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string bind_text = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const auto in_use = run_orvane({"serve", "--bind", bind_text}, {"ORVANE_LOG="});
  close(holder);
  EXPECT_EQ(in_use.status, 1);
  EXPECT_EQ(in_use.err, "Error: Address already in use\n");

  const auto host_name = run_orvane({"serve", "--bind", "localhost:8080"}, {"ORVANE_LOG="});
  EXPECT_EQ(host_name.status, 1);
  EXPECT_EQ(host_name.err.rfind("Error: Invalid bind address: localhost:8080\n\nCaused by:\n    ", 0), 0u)
      << host_name.err;
}

TEST(TokenCommands, CreatePrintsTheTokenAndItsUse) {
  const auto o = run_orvane({"token", "create", "--subject", "ana", "--roles", " admin, ,reader,", "-H", "1",
                             "--secret", "x"},
                            {"ORVANE_LOG=info"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::size_t token_at = o.out.find("Token:\n") + 7;
  const std::string token = o.out.substr(token_at, o.out.find('\n', token_at) - token_at);
  EXPECT_EQ(o.out, "Token created successfully!\n\nSubject: ana\nRoles: admin, reader\nExpires in: 1 hours\n\nToken:\n" +
                       token + "\n\nUsage:\n  curl -H 'Authorization: Bearer " + token +
                       "' http://localhost:8080/api/v1/deployments\n");
  EXPECT_EQ(o.err.find("Using default secret"), std::string::npos);

  const auto decoded = run_orvane({"token", "decode", "--json", token}, {"ORVANE_LOG="});
  const auto document = nlohmann::json::parse(decoded.out);
  EXPECT_EQ(document["header"], nlohmann::json::parse(R"({"alg":"HS256","typ":"JWT"})"));
  EXPECT_EQ(document["claims"]["roles"], nlohmann::json::parse(R"(["admin","reader"])"));
  EXPECT_EQ(document["claims"]["exp"].get<std::uint64_t>() - document["claims"]["iat"].get<std::uint64_t>(), 3600u);
  EXPECT_EQ(document["signature"], token.substr(token.rfind('.') + 1));
}

TEST(TokenCommands, SecretChoiceAndTheDefaultWarning) {
  const auto defaulted = run_orvane({"token", "create"}, {"ORVANE_JWT_SECRET", "ORVANE_LOG=info"});
  EXPECT_EQ(count(defaulted.err, "Using default secret - tokens will only work with default server config"), 1u);
  const auto quiet = run_orvane({"token", "create", "--quiet"}, {"ORVANE_JWT_SECRET", "ORVANE_LOG=info"});
  EXPECT_EQ(count(quiet.err, "Using default secret"), 0u);
  EXPECT_EQ(count(quiet.out, "\n"), 1u);
  const auto empty_env = run_orvane({"token", "create"}, {"ORVANE_JWT_SECRET=", "ORVANE_LOG=info"});
  EXPECT_EQ(count(empty_env.err, "Using default secret"), 0u);
  // A value that is not UTF-8 counts as unset.
  const auto garbled = run_orvane({"token", "create"}, {"ORVANE_JWT_SECRET=se\xffcret", "ORVANE_LOG=info"});
  EXPECT_EQ(count(garbled.err, "Using default secret - tokens will only work with default server config"), 1u);
  EXPECT_NO_THROW(api::verify_token(api::kDefaultJwtSecret, token_for({}, {"ORVANE_JWT_SECRET=se\xffcret"})));

  // --secret wins over the environment.
  const std::string by_option = token_for({"--secret", "opt"}, {"ORVANE_JWT_SECRET=env"});
  EXPECT_NO_THROW(api::verify_token("opt", by_option));
  EXPECT_THROW(api::verify_token("env", by_option), api::ApiError);
  EXPECT_NO_THROW(api::verify_token("", empty_env.out.substr(empty_env.out.find("Token:\n") + 7, by_option.size())));
}

TEST(TokenCommands, HoursThatOverflowFailClearly) {
  const auto o = run_orvane({"token", "create", "--hours", "18446744073709551615", "--secret", "x"}, {"ORVANE_LOG="});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("Error: Failed to create token\n\nCaused by:\n    a validity of 18446744073709551615 hours", 0), 0u)
      << o.err;
  const auto near = run_orvane({"token", "create", "--hours", "5124095576030431", "--secret", "x"}, {"ORVANE_LOG="});
  EXPECT_EQ(near.status, 1);  // fits as seconds, but not once added to the current time
}

TEST(TokenCommands, DecodeShowsSortedMembersAndExpiry) {
  const std::string token = token_for({"--secret", "x"});
  const auto o = run_orvane({"token", "decode", token}, {"ORVANE_LOG="});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.rfind("Token Header:\n{\n  \"alg\": \"HS256\",\n  \"typ\": \"JWT\"\n}\n\nToken Claims:\n{\n  \"exp\": ", 0), 0u)
      << o.out;
  EXPECT_NE(o.out.find("\"roles\": [\n    \"admin\"\n  ],\n  \"sub\": \"dev\"\n}\n"), std::string::npos) << o.out;
  const bool fresh = o.out.ends_with("\n\n[OK] Token expires in 24h 0m\n") ||
                     o.out.ends_with("\n\n[OK] Token expires in 23h 59m\n");
  EXPECT_TRUE(fresh) << o.out;

  // Any three parts decode, signature or not; padding and the standard alphabet are accepted.
  const auto expired = run_orvane({"token", "decode", "e30.eyJleHAiOjF9."}, {"ORVANE_LOG="});
  EXPECT_EQ(expired.out, "Token Header:\n{}\n\nToken Claims:\n{\n  \"exp\": 1\n}\n\n[!] Token is EXPIRED\n");
  EXPECT_EQ(run_orvane({"token", "decode", "e30=.WzFd.x"}, {"ORVANE_LOG="}).out,
            "Token Header:\n{}\n\nToken Claims:\n[\n  1\n]\n");
}

// Any whole number from 0 to the largest unsigned 64-bit one is an expiry; nothing else is.
TEST(TokenCommands, DecodeShowsAnExpiryForEveryWholeNumber) {
  const struct {
    std::string exp;
    bool shown;
  } cases[] = {
      {"9223372036854775807", true},  {"9223372036854775808", true}, {"18446744073709551615", true},
      {"18446744073709551616", false}, {"-1", false},                {"1.5", false},
      {"\"9\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exp);
    const std::string token = "e30." + core::base64url_encode("{\"exp\":" + c.exp + "}") + ".x";
    const auto o = run_orvane({"token", "decode", token}, {"ORVANE_LOG="});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.find("\n\n[OK] Token expires in ") != std::string::npos, c.shown) << o.out;
    EXPECT_EQ(o.out.find("EXPIRED"), std::string::npos) << o.out;
  }
}

TEST(TokenCommands, DecodeFailures) {
  const struct {
    std::string token;
    std::string err;
  } cases[] = {
      {"a.b", "Error: Invalid JWT format: expected 3 parts separated by dots\n"},
      {"a.b.c.d", "Error: Invalid JWT format: expected 3 parts separated by dots\n"},
      {"!!.e30.x", "Error: Failed to decode token header\n\nCaused by:\n    0: Failed to decode base64\n    1: "},
      {"e30.eyJh.x",
       "Error: Failed to decode token payload\n\nCaused by:\n    0: Failed to parse JSON\n"
       "    1: EOF while parsing a string at line 1 column 3\n"},
      {"e30.eyJhIjoxLCJhIjoyfQ.x",  // {"a":1,"a":2}
       "Error: Failed to decode token payload\n\nCaused by:\n    0: Failed to parse JSON\n"
       "    1: duplicate field `a` at line 1 column 8\n"},
      {"e30.+/8.x", "Error: Failed to decode token payload\n\nCaused by:\n    0: Failed to decode base64\n"},
  };
  for (const auto& c : cases) {
    const auto o = run_orvane({"token", "decode", c.token}, {"ORVANE_LOG="});
    EXPECT_EQ(o.status, 1) << c.token;
    EXPECT_TRUE(o.out.empty()) << c.token;
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << o.err;
  }
}

TEST(TokenCommands, InfoIsFixed) {
  const auto o = run_orvane({"token", "info"}, {"ORVANE_LOG="});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "Orvane Token System\n===================\n\nAvailable Roles:\n"
            "  admin    - Full access to all operations\n"
            "  operator - Can scale services, view logs, manage deployments\n"
            "  deployer - Can create and update deployments\n"
            "  reader   - Read-only access to deployments and services\n\n"
            "Token Format: JWT (HS256)\nDefault Expiry: 24 hours\n\nEnvironment Variables:\n"
            "  ORVANE_JWT_SECRET - JWT signing secret (required for production)\n"
            "  ORVANE_TOKEN      - Bearer token for API requests\n");
}

const char* const kOperationIds[] = {
    "liveness",         "readiness",      "get_token",        "list_deployments", "create_deployment",
    "get_deployment",   "delete_deployment", "list_services",   "get_service",      "get_service_logs",
    "scale_service",    "start_build",    "start_build_json", "get_build_status", "get_build_logs",
    "stream_build",     "list_builds",    "list_runtime_templates",
};

TEST(ServeBinary, ServesTheDescriptionDocument) {
  ServeProcess server;
  ASSERT_TRUE(server.serving()) << server.log();
  const HttpReply first = api::testing::http(server.port(), "GET", "/api-docs/openapi.json");
  const HttpReply second = api::testing::http(server.port(), "GET", "/api-docs/openapi.json");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("content-type"), "application/json");
  EXPECT_EQ(first.body, read_file(std::string(ORVANE_SOURCE_DIR) + "/tests/api/openapi.golden.json"));
  EXPECT_EQ(first.body, second.body);
  EXPECT_FALSE(first.has_header("access-control-allow-origin"));

  const HttpReply redirect = api::testing::http(server.port(), "GET", "/swagger-ui");
  EXPECT_EQ(redirect.status, 303);
  EXPECT_EQ(redirect.header("location"), "/swagger-ui/");
  // Described, not served.
  EXPECT_EQ(api::testing::http(server.port(), "GET", "/api/v1/builds").status, 404);
}

TEST(ServeBinary, NoSwaggerRemovesBothRoutes) {
  ServeProcess server({}, {"--no-swagger"});
  ASSERT_TRUE(server.serving()) << server.log();
  for (const char* target : {"/api-docs/openapi.json", "/swagger-ui", "/swagger-ui/"}) {
    const HttpReply reply = api::testing::http(server.port(), "GET", target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_TRUE(reply.body.empty()) << target;
  }
}

// Runs headless Chromium on the URL in a process group of its own, killed whole after the
// time-out; returns the rendered DOM, or "" when the browser failed or ran out of time.
std::string rendered_dom(const std::string& url, std::chrono::seconds timeout) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("orvane-chromium-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr)));
  std::filesystem::create_directories(dir / "profile");
  const std::filesystem::path dom = dir / "dom.html";
  const std::string profile = "--user-data-dir=" + (dir / "profile").string();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int out = open(dom.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out, 1);
    dup2(null, 2);
    execlp("chromium", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run", profile.c_str(),
           "--virtual-time-budget=10000", "--dump-dom", url.c_str(), nullptr);
    _exit(127);
  }
  setpgid(pid, pid);
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool finished = false;
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    finished = waitpid(pid, &status, WNOHANG) == pid;
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-pid, SIGKILL);  // the browser's helpers too, whether or not it finished
  if (!finished) waitpid(pid, &status, 0);
  const std::string text = finished && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? read_file(dom) : "";
  std::filesystem::remove_all(dir);
  return text;
}

TEST(ServeBinary, BrowserUiRendersEveryOperation) {
  ServeProcess server;
  ASSERT_TRUE(server.serving()) << server.log();
  const std::string dom =
      rendered_dom("http://127.0.0.1:" + std::to_string(server.port()) + "/swagger-ui/", std::chrono::seconds(60));
  ASSERT_FALSE(dom.empty()) << "chromium (installed by scripts/setup) did not render the page within 60 s";
  EXPECT_NE(dom.find("Orvane API"), std::string::npos);
  for (const char* id : kOperationIds) {
    // The UI gives each operation's block the id "operations-<tag>-<operation id>".
    EXPECT_NE(dom.find("-" + std::string(id) + "\""), std::string::npos) << id;
  }
}


// A request span's close event: its busy time is measured while the pipeline works on it.
TEST(ServeBinary, RequestSpansMeasureTheirBusyTime) {
  ServeProcess server({"ORVANE_LOG=info,api::request=debug"});
  ASSERT_TRUE(server.serving()) << server.log();
  EXPECT_EQ(api::testing::http(server.port(), "GET", "/health/ready").status, 200);
  EXPECT_EQ(server.stop(), 0);
  std::size_t closes = 0;
  std::istringstream lines(server.log());
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line);
    if (event["fields"]["message"] != "close" || event["span"]["name"] != "request") continue;
    ++closes;
    EXPECT_NE(event["fields"]["time.busy"], "0ns") << line;
    EXPECT_TRUE(event["fields"].contains("time.idle")) << line;
  }
  EXPECT_GE(closes, 1u) << server.log();
}

using orvane::testing::OtlpCollector;

std::map<std::string, std::string> text_attributes(const opentelemetry::proto::trace::v1::Span& span) {
  std::map<std::string, std::string> attributes;
  for (const auto& kv : span.attributes()) {
    if (kv.value().has_string_value()) attributes[kv.key()] = kv.value().string_value();
  }
  return attributes;
}

TEST(ServeTraceExport, RequestSpansReachTheCollectorWithTheTwoResourceAttributes) {
  const OtlpCollector collector;
  ServeProcess server({"OTEL_EXPORTER_OTLP_ENDPOINT=" + collector.endpoint(), "OTEL_SERVICE_NAME=other",
                       "OTEL_RESOURCE_ATTRIBUTES=host.name=box,deployment.environment=test"});
  ASSERT_TRUE(server.serving()) << server.log();
  EXPECT_EQ(api::testing::http(server.port(), "GET", "/health/ready").status, 200);
  EXPECT_EQ(api::testing::http(server.port(), "GET", "/api/v1/deployments").status, 401);
  EXPECT_EQ(api::testing::http(server.port(), "DELETE", "/nowhere?x=1").status, 404);
  // The batch is not due yet: the spans leave with the flush at exit.
  EXPECT_EQ(server.stop(), 0);
  const std::string log = server.log();
  EXPECT_NE(log.find("OpenTelemetry tracing initialized"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error shutting down tracer provider"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"close\""), std::string::npos) << "the DEBUG spans are exported, not logged";

  for (const auto& call : collector.calls()) {
    ASSERT_EQ(call.request.resource_spans_size(), 1);
    const auto& attributes = call.request.resource_spans(0).resource().attributes();
    ASSERT_EQ(attributes.size(), 2);
    EXPECT_EQ(attributes[0].key(), "service.name");
    EXPECT_EQ(attributes[0].value().string_value(), "orvane");
    EXPECT_EQ(attributes[1].key(), "service.version");
    EXPECT_EQ(attributes[1].value().string_value(), "0.1.0");
  }
  std::map<std::string, std::string> method_by_uri;
  std::set<std::string> trace_ids;
  const auto spans = collector.spans();
  for (const auto& span : spans) {
    EXPECT_EQ(span.name(), "request");
    EXPECT_TRUE(span.parent_span_id().empty());
    EXPECT_LT(span.start_time_unix_nano(), span.end_time_unix_nano());
    const auto attributes = text_attributes(span);
    EXPECT_EQ(attributes.at("version"), "HTTP/1.1");
    method_by_uri[attributes.at("uri")] = attributes.at("method");
    trace_ids.insert(span.trace_id());
  }
  EXPECT_EQ(trace_ids.size(), spans.size());  // each request is a trace of its own
  EXPECT_EQ(method_by_uri["/health/ready"], "GET");
  EXPECT_EQ(method_by_uri["/api/v1/deployments"], "GET");
  EXPECT_EQ(method_by_uri["/nowhere?x=1"], "DELETE");
}

TEST(ServeTraceExport, AHangingCollectorHoldsNoRequestAndExitWaitsOnlyTheLimit) {
  const OtlpCollector collector(OtlpCollector::Behaviour::Hang);
  ServeProcess server({"OTEL_EXPORTER_OTLP_ENDPOINT=" + collector.endpoint(), "OTEL_BSP_MAX_QUEUE_SIZE=2",
                       "OTEL_BSP_MAX_EXPORT_BATCH_SIZE=1"});
  ASSERT_TRUE(server.serving()) << server.log();
  ASSERT_TRUE(collector.wait_for_spans(1, std::chrono::seconds(10)));  // that export now hangs
  for (int i = 0; i < 20; ++i) {
    const int status = api::testing::http(server.port(), "GET", "/health/live").status;
    EXPECT_TRUE(status == 200 || status == 429) << status;
  }
  EXPECT_EQ(server.stop(), 0);  // within the stop's bound of 10 s
  const std::string log = server.log();
  EXPECT_NE(log.find("Span queue full, spans dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("Error shutting down tracer provider: Operation timed out after 5s"), std::string::npos) << log;
  EXPECT_NE(log.find("Server shutdown complete"), std::string::npos) << log;
}

TEST(ServeTraceExport, ACollectorThatIsDownIsReportedOnceAtExit) {
  ServeProcess server({"OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:" + std::to_string(api::testing::free_port())});
  ASSERT_TRUE(server.serving()) << server.log();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(api::testing::http(server.port(), "GET", "/health/live").status, 200);
  EXPECT_EQ(server.stop(), 0);
  const std::string log = server.log();
  EXPECT_EQ(count(log, "Error shutting down tracer provider: Operation failed: UNAVAILABLE: "), 1u) << log;
}

TEST(TraceExportStartup, TheEndpointVariableSwitchesExportOnAndBadSettingsStopStartUp) {
  const auto off = run_orvane({"token", "info"}, {"OTEL_EXPORTER_OTLP_ENDPOINT=", "ORVANE_LOG=info"});
  EXPECT_EQ(off.status, 0);
  EXPECT_NE(off.err.find("OpenTelemetry tracing disabled"), std::string::npos) << off.err;

  const struct {
    std::vector<std::string> env;
    std::string cause;
  } cases[] = {
      {{"OTEL_EXPORTER_OTLP_ENDPOINT=collector:4317"}, "the OTLP endpoint must begin with http:// or https://"},
      {{"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT=http://user:s3cr3t@127.0.0.1:4317"},
       "the OTLP endpoint must not carry credentials: give them in OTEL_EXPORTER_OTLP_HEADERS"},
      {{"OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:4317", "OTEL_BSP_SCHEDULE_DELAY=soon"},
       "OTEL_BSP_SCHEDULE_DELAY must be a whole number from 1 to 86400000"},
      {{"OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:4317", "OTEL_EXPORTER_OTLP_HEADERS=authorization=s3cr3t%0D"},
       "OTEL_EXPORTER_OTLP_HEADERS: entry 1 ('authorization') has a value gRPC metadata cannot carry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    std::vector<std::string> env = c.env;
    env.push_back("ORVANE_LOG=");
    const auto o = run_orvane({"token", "info"}, env);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error: Failed to initialize observability\n\nCaused by:\n    Failed to initialize tracing: " +
                         c.cause + "\n");
  }
}

}  // namespace
}  // namespace orvane::cli
