// Start-up installs process-wide state once, so each case runs in a child process of its own,
// with standard output and standard error captured into files.
#include "orvane/observability/observability.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "http_client.h"
#include "orvane/observability/log.h"
#include "orvane/observability/subscriber.h"

namespace orvane::observability {
namespace {

namespace fs = std::filesystem;

// exit_code stays -1 when the child did not exit normally. out and err hold the child's captured
// standard output and standard error.
struct ChildResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Messages of the JSON lines, in order.
std::vector<std::string> messages_of(const std::string& text) {
  std::vector<std::string> messages;
  for (const auto& line : lines_of(text)) messages.push_back(nlohmann::json::parse(line)["fields"]["message"]);
  return messages;
}

// Runs body in a forked child whose standard output and error go to fresh temporary files, and
// returns the exit code and both outputs. ORVANE_LOG and NO_COLOR are cleared first so the
// parent's environment cannot leak in, and then each pair is applied, where nullopt unsets the
// name. An exception from body becomes exit code 99, with its message on standard output.
ChildResult run_child(const Environment& environment, const std::function<int()>& body) {
  std::string out_path = (fs::temp_directory_path() / "orvane-out-XXXXXX").string();
  std::string err_path = (fs::temp_directory_path() / "orvane-err-XXXXXX").string();
  const int out_fd = mkstemp(out_path.data());
  const int err_fd = mkstemp(err_path.data());
  // Flushes every C stream before fork. Output still buffered in the parent would otherwise be
  // written a second time by the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    unsetenv("ORVANE_LOG");
    unsetenv("NO_COLOR");
    for (const auto& [name, value] : environment) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    int code = 0;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::cout << "unexpected exception: " << e.what() << '\n';
      code = 99;
    }
    std::cout.flush();
    // _exit skips atexit handlers and static destructors in the child, including the test
    // framework's, so standard output is flushed by hand just before it.
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_fd);
  close(err_fd);
  // The files are read only after waitpid, so everything the child wrote is in them.
  ChildResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
  fs::remove(out_path);
  fs::remove(err_path);
  return result;
}

// Keeps the default config but switches to JSON so each stderr line can be parsed.
ObservabilityConfig json_config() {
  ObservabilityConfig config;
  config.logging.format = LogFormat::Json;
  return config;
}

// With defaults, start-up writes exactly two events, both to standard error.
TEST(Startup, LogsTwoEventsOnStandardErrorAndNothingOnStandardOutput) {
  const ChildResult child = run_child({}, [] {
    ObservabilityGuard guard = init_observability(json_config());
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0) << child.out;
  EXPECT_EQ(child.out, "");
  const auto lines = lines_of(child.err);
  ASSERT_EQ(lines.size(), 2u) << child.err;
  const auto first = nlohmann::json::parse(lines[0]);
  const auto second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(first["level"], "INFO");
  EXPECT_EQ(first["fields"], (nlohmann::json{{"message", "OpenTelemetry tracing disabled"}}));
  EXPECT_EQ(first["target"], "observability::tracing_otel");
  EXPECT_EQ(second["level"], "INFO");
  EXPECT_EQ(second["fields"], (nlohmann::json{{"message", "Observability initialized"}}));
  EXPECT_EQ(second["target"], "observability");
}

// The metrics message must come before the tracing one, with the observability::metrics target.
TEST(Startup, MetricsDisabledIsLoggedBeforeTracing) {
  const ChildResult child = run_child({}, [] {
    ObservabilityConfig config = json_config();
    config.metrics.enabled = false;
    ObservabilityGuard guard = init_observability(config);
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0) << child.out;
  EXPECT_EQ(messages_of(child.err), (std::vector<std::string>{"Metrics disabled by configuration",
                                                              "OpenTelemetry tracing disabled",
                                                              "Observability initialized"}));
  EXPECT_EQ(nlohmann::json::parse(lines_of(child.err).at(0))["target"], "observability::metrics");
}

// A global subscriber is already installed, so a second init_logging fails with kind LoggingInit.
// The failed attempt logs nothing: stderr still holds only the two start-up lines.
TEST(Startup, SecondInstallationFails) {
  const ChildResult child = run_child({}, [] {
    ObservabilityGuard guard = init_observability(json_config());
    try {
      init_logging(LoggingConfig{});
    } catch (const ObservabilityError& e) {
      std::cout << (e.kind() == ObservabilityError::Kind::LoggingInit) << ' ' << e.what() << '\n';
    }
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.out, "1 Failed to initialize logging: failed to set global default subscriber\n");
  EXPECT_EQ(lines_of(child.err).size(), 2u);
}

// The rows show the following. Unset ORVANE_LOG leaves the config level in charge, and Info lets
// the start-up events through while Warn hides them. error overrides Trace. An empty value
// disables everything. test=debug with observability=off hides the start-up events but lets debug
// through for test. A bad directive sends the whole value back to the config level.
TEST(Startup, FilterComesFromOrvaneLogWhenUsable) {
  const struct {
    std::optional<std::string> value;
    LogLevel level;
    std::vector<std::string> messages;
  } cases[] = {
      {std::nullopt, LogLevel::Info,
       {"OpenTelemetry tracing disabled", "Observability initialized", "error", "warn", "info"}},
      {std::nullopt, LogLevel::Warn, {"error", "warn"}},
      {"error", LogLevel::Trace, {"error"}},
      {"", LogLevel::Trace, {}},
      {"test=debug,observability=off", LogLevel::Error, {"error", "warn", "info", "debug"}},
      {"test=debug,bogus=loud", LogLevel::Warn, {"error", "warn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const ChildResult child = run_child({{"ORVANE_LOG", c.value}}, [&c] {
      ObservabilityConfig config = json_config();
      config.logging.level = c.level;
      ObservabilityGuard guard = init_observability(config);
      error("test", "error");
      warn("test", "warn");
      info("test", "info");
      debug("test", "debug");
      trace("test", "trace");
      // Prints the Debug result and then the Trace result without logging anything. No row enables
      // trace, so the second digit is always 0.
      std::cout << enabled(LogLevel::Debug, "test") << enabled(LogLevel::Trace, "test");
      return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.out;
    EXPECT_EQ(messages_of(child.err), c.messages);
    // The expected Debug digit is derived from the expected messages, so the two checks stay in
    // step.
    const bool debug_written = std::find(c.messages.begin(), c.messages.end(), "debug") != c.messages.end();
    EXPECT_EQ(child.out, std::string(debug_written ? "1" : "0") + "0");
  }
}

// test=debug names only the test target, so the start-up events are filtered out and stderr holds
// just four lines. The Trace span is disabled, so the event logged in it carries no span. The
// inner event lists both open spans, outermost first, with their fields. Closing step at the end
// of its scope and then work through close() each add a line.
TEST(Startup, SpansWriteThroughTheInstalledSubscriber) {
  const ChildResult child = run_child({{"ORVANE_LOG", "test=debug"}}, [] {
    ObservabilityGuard guard = init_observability(json_config());
    Span outer(LogLevel::Info, "test", "work", {{"id", 7}});
    const Span hidden(LogLevel::Trace, "test", "hidden", {}, &outer);
    info(hidden, "test", "in hidden");
    {
      const Span inner(LogLevel::Debug, "test", "step", {}, &outer);
      debug(inner, "test", "inside");
    }
    outer.close();
    std::cout << hidden.enabled();
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0) << child.out;
  EXPECT_EQ(child.out, "0");
  const auto lines = lines_of(child.err);
  ASSERT_EQ(lines.size(), 4u) << child.err;
  const auto root_event = nlohmann::json::parse(lines[0]);
  const auto inside = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(root_event["fields"]["message"], "in hidden");
  EXPECT_FALSE(root_event.contains("span"));
  EXPECT_EQ(inside["fields"]["message"], "inside");
  EXPECT_EQ(inside["spans"], nlohmann::json::parse(R"([{"name":"work","id":7},{"name":"step"}])"));
  EXPECT_EQ(nlohmann::json::parse(lines[2])["span"]["name"], "step");
  EXPECT_EQ(nlohmann::json::parse(lines[3])["fields"]["message"], "close");
  EXPECT_EQ(nlohmann::json::parse(lines[3])["span"]["name"], "work");
}

// Tracing needs an endpoint, and that endpoint needs an http or https scheme. Either failure has
// kind TracingInit. Logging stays installed after the failure, which is why still logging is
// written.
TEST(Startup, TraceExportNeedsAUsableEndpoint) {
  const struct {
    std::optional<std::string> endpoint;
    std::string what;
  } cases[] = {
      {std::nullopt, "Failed to initialize tracing: OTLP endpoint required when tracing is enabled"},
      {"127.0.0.1:4317", "Failed to initialize tracing: the OTLP endpoint must begin with http:// or https://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult child = run_child({}, [&c] {
      ObservabilityConfig config = json_config();
      config.metrics.enabled = false;
      config.tracing.enabled = true;
      config.tracing.otlp_endpoint = c.endpoint;
      try {
        init_observability(config);
        std::cout << "no error\n";
      } catch (const ObservabilityError& e) {
        std::cout << (e.kind() == ObservabilityError::Kind::TracingInit) << ' ' << e.what() << '\n';
      }
      info("test", "still logging");
      return 0;
    });
    ASSERT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.out, "1 " + c.what + "\n");
    // Logging and then the registry were set up before tracing failed.
    EXPECT_EQ(messages_of(child.err), (std::vector<std::string>{"Metrics disabled by configuration", "still logging"}));
  }
}

// With tracing disabled, the bad endpoint is never checked, and release adds no lines.
TEST(Startup, DisabledTraceExportIgnoresTheEndpointAndReleasesSilently) {
  const ChildResult child = run_child({}, [] {
    ObservabilityConfig config = json_config();
    config.tracing.otlp_endpoint = "not an endpoint";
    ObservabilityGuard guard = init_observability(config);
    guard.release();
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0) << child.out;
  EXPECT_EQ(messages_of(child.err),
            (std::vector<std::string>{"OpenTelemetry tracing disabled", "Observability initialized"}));
}

// The collector is down: the last export fails during the shutdown, which the release reports
// after the log file was closed.
TEST(Startup, TraceExportStartsAndShutsDownAfterTheLogFile) {
  // mkdtemp creates a unique directory. The child gets its path through the capture.
  std::string pattern = (fs::temp_directory_path() / "orvane-logs-XXXXXX").string();
  const fs::path directory = mkdtemp(pattern.data());
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(api::testing::free_port());
  const ChildResult child = run_child({}, [&directory, &endpoint] {
    ObservabilityConfig config = json_config();
    config.logging.file = LogFileConfig{directory, "trace.log", LogRotation::Never};
    config.tracing.enabled = true;
    config.tracing.otlp_endpoint = endpoint;
    config.tracing.service_name = "checkout";
    ObservabilityGuard guard = init_observability(config);
    // The Debug span adds no line. Standard error then holds the tracing and start-up events plus
    // the shutdown warning, and the file holds only the first two.
    Span(LogLevel::Debug, "test", "work").close();
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0) << child.out;
  const auto lines = lines_of(child.err);
  ASSERT_EQ(lines.size(), 3u) << child.err;
  const auto initialized = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(initialized["fields"], (nlohmann::json{{"message", "OpenTelemetry tracing initialized"},
                                                   {"endpoint", endpoint},
                                                   {"service_name", "checkout"},
                                                   {"sampling_ratio", 1.0}}));
  EXPECT_EQ(initialized["target"], "observability::tracing_otel");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["fields"]["message"], "Observability initialized");
  const auto shutdown = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(shutdown["level"], "WARN");
  EXPECT_EQ(shutdown["target"], "observability::tracing_otel");
  // rfind at position 0 checks that the message starts with this text. The text after the prefix
  // is not compared.
  EXPECT_EQ(shutdown["fields"]["message"].get<std::string>().rfind(
                "Error shutting down tracer provider: Operation failed: UNAVAILABLE: ", 0),
            0u)
      << lines[2];
  EXPECT_EQ(messages_of(read_file(directory / "trace.log")),
            (std::vector<std::string>{"OpenTelemetry tracing initialized", "Observability initialized"}));
  fs::remove_all(directory);
}

// Two child runs append to the same file in a var/log path that does not exist yet. Each run
// writes Pretty output to the console and JSON lines without location fields or escape bytes to
// the file. After release, a message goes only to the console.
TEST(Startup, LogFileGetsJsonLinesUntilTheGuardIsReleased) {
  std::string pattern = (fs::temp_directory_path() / "orvane-logs-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const fs::path directory = root / "var" / "log";
  const auto run = [&directory] {
    return run_child({{"NO_COLOR", "1"}}, [&directory] {
      ObservabilityConfig config;
      config.logging.format = LogFormat::Pretty;
      config.logging.include_location = false;
      config.logging.file = LogFileConfig{directory, "orvane.log", LogRotation::Never};
      ObservabilityGuard guard = init_observability(config);
      info("test", "kept", {{"run", 1}});
      guard.release();
      info("test", "console only");
      return 0;
    });
  };
  for (int round = 0; round < 2; ++round) {
    const ChildResult child = run();
    ASSERT_EQ(child.exit_code, 0) << child.out;
    EXPECT_NE(child.err.find("console only"), std::string::npos);
    EXPECT_NE(child.err.find("    at "), std::string::npos);  // pretty output on the console
  }
  const std::string file = read_file(directory / "orvane.log");
  EXPECT_EQ(messages_of(file),
            (std::vector<std::string>{"OpenTelemetry tracing disabled", "Observability initialized", "kept",
                                      "OpenTelemetry tracing disabled", "Observability initialized", "kept"}));
  const auto first = nlohmann::json::parse(lines_of(file).at(0));
  EXPECT_FALSE(first.contains("filename"));
  EXPECT_FALSE(first.contains("line_number"));
  EXPECT_EQ(file.find('\x1b'), std::string::npos);
  fs::remove_all(root);
}

// An empty NO_COLOR counts as unset, while any other value removes colour from Pretty and Compact.
// JSON never has colour. Colour is detected by the ANSI escape introducer.
TEST(Startup, NoColorRemovesColourFromPretty) {
  const struct {
    std::optional<std::string> no_color;
    LogFormat format;
    bool coloured;
  } cases[] = {
      {std::nullopt, LogFormat::Pretty, true},
      {"", LogFormat::Pretty, true},
      {"1", LogFormat::Pretty, false},
      {"1", LogFormat::Compact, false},
      {std::nullopt, LogFormat::Compact, true},
      {std::nullopt, LogFormat::Json, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.no_color.value_or("(unset)") << ' ' << static_cast<int>(c.format));
    const ChildResult child = run_child({{"NO_COLOR", c.no_color}}, [&c] {
      ObservabilityConfig config;
      config.logging.format = c.format;
      ObservabilityGuard guard = init_observability(config);
      return 0;
    });
    ASSERT_EQ(child.exit_code, 0) << child.out;
    EXPECT_NE(child.err.find("Observability initialized"), std::string::npos);
    EXPECT_EQ(child.err.find("\x1b[") != std::string::npos, c.coloured);
  }
}

// Eight threads each log 500 events, which makes 4000, plus the two start-up events for 4002. Each
// line carries a 300-character pad and must parse as JSON on its own, which would fail if writes
// from different threads mixed within a line.
TEST(Startup, LinesOfThreadsDoNotInterleave) {
  const ChildResult child = run_child({}, [] {
    ObservabilityGuard guard = init_observability(json_config());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 500; ++i) info("test", "tick", {{"thread", t}, {"i", i}, {"pad", std::string(300, 'x')}});
      });
    }
    for (auto& thread : threads) thread.join();
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0) << child.out;
  const auto lines = lines_of(child.err);
  ASSERT_EQ(lines.size(), 4002u);
  for (const auto& line : lines) ASSERT_TRUE(nlohmann::json::accept(line)) << line;
}

}  // namespace
}  // namespace orvane::observability
