#include "orvane/observability/subscriber.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

namespace orvane::observability {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFile = "tests/observability/subscriber_test.cpp";

// A subscriber writing into a string, with a fixed wall clock and a hand-moved monotonic one.
struct Capture {
  explicit Capture(std::string_view filter, LogFormat format = LogFormat::Json, bool include_target = true,
                   bool include_location = true, bool ansi = false) {
    SubscriberOptions options;
    options.format = format;
    options.include_target = include_target;
    options.include_location = include_location;
    options.ansi = ansi;
    options.wall_clock = [] {
      return std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h + 34min + 56s + 123456us;
    };
    options.monotonic_clock = [this] { return now; };
    subscriber = std::make_shared<Subscriber>(*LogFilter::parse(filter), std::move(options),
                                              [this](std::string_view text) { out += text; });
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  std::string out;
  std::chrono::steady_clock::time_point now;
  std::shared_ptr<Subscriber> subscriber;
};

std::string line_text(std::uint_least32_t line) { return std::to_string(line); }

TEST(JsonLine, WithoutSpanKeepsTheKeyOrder) {
  Capture capture("info");
  const auto where = std::source_location::current();
  capture.subscriber->event(LogLevel::Warn, "agent::service", "Scaling service",
                            {{"service", "web"}, {"replicas", 3}, {"ratio", 0.5}, {"ok", true}}, nullptr, where);
  EXPECT_EQ(capture.out,
            "{\"timestamp\":\"2024-05-01T12:34:56.123456Z\",\"level\":\"WARN\","
            "\"fields\":{\"message\":\"Scaling service\",\"service\":\"web\",\"replicas\":3,\"ratio\":0.5,\"ok\":true},"
            "\"target\":\"agent::service\",\"filename\":\"" +
                std::string(kFile) + "\",\"line_number\":" + line_text(where.line()) + "}\n");
}

TEST(JsonLine, InsideSpansNamesTheInnermostAndListsOutermostFirst) {
  Capture capture("trace");
  const Span outer = capture.subscriber->span(LogLevel::Info, "agent", "deploy", {{"deployment", "shop"}});
  const Span inner = capture.subscriber->span(LogLevel::Debug, "agent::service", "scale", {{"service", "web"}}, &outer);
  const auto where = std::source_location::current();
  capture.subscriber->event(LogLevel::Info, "agent::service", "started", {}, &inner, where);
  EXPECT_EQ(capture.out,
            "{\"timestamp\":\"2024-05-01T12:34:56.123456Z\",\"level\":\"INFO\",\"fields\":{\"message\":\"started\"},"
            "\"target\":\"agent::service\",\"filename\":\"" +
                std::string(kFile) + "\",\"line_number\":" + line_text(where.line()) +
                ",\"span\":{\"name\":\"scale\",\"service\":\"web\"},"
                "\"spans\":[{\"name\":\"deploy\",\"deployment\":\"shop\"},{\"name\":\"scale\",\"service\":\"web\"}]}\n");
}

TEST(JsonLine, TargetAndLocationCanBeLeftOut) {
  Capture capture("info", LogFormat::Json, false, false);
  const Span span = capture.subscriber->span(LogLevel::Info, "agent", "deploy");
  capture.subscriber->event(LogLevel::Error, "agent", "failed", {{"attempt", 2u}}, &span);
  EXPECT_EQ(capture.out,
            "{\"timestamp\":\"2024-05-01T12:34:56.123456Z\",\"level\":\"ERROR\","
            "\"fields\":{\"message\":\"failed\",\"attempt\":2},"
            "\"span\":{\"name\":\"deploy\"},\"spans\":[{\"name\":\"deploy\"}]}\n");
}

TEST(JsonLine, StaysValidJsonWhateverTheTextHolds) {
  Capture capture("info", LogFormat::Json, true, true, true);
  capture.subscriber->event(LogLevel::Info, "agent", "say \"hi\"\n\tto \\ everyone\x01",
                            {{"bad", "a\xff" "b"}, {"nan", std::nan("")}, {"unicode", "caf\xc3\xa9"}});
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.out.find('\x1b'), std::string::npos);
  const auto json = nlohmann::json::parse(capture.out);
  EXPECT_EQ(json["fields"]["message"], "say \"hi\"\n\tto \\ everyone\x01");
  EXPECT_EQ(json["fields"]["bad"], "a\xef\xbf\xbd" "b");
  EXPECT_EQ(json["fields"]["nan"], "nan");
  EXPECT_EQ(json["fields"]["unicode"], "caf\xc3\xa9");
}

TEST(SpanClose, ReportsBusyAndIdleTimeAndNothingElse) {
  Capture capture("info");
  const auto where = std::source_location::current();
  Span span = capture.subscriber->span(LogLevel::Info, "agent::service", "scale", {{"service", "web"}}, nullptr, where);
  capture.now += 5ms;
  span.enter();
  capture.now += 3ms;
  span.exit();
  capture.now += 2ms;
  span.enter();
  capture.now += 500us;
  span.exit();
  EXPECT_EQ(capture.out, "");
  span.close();
  EXPECT_FALSE(span.enabled());
  ASSERT_EQ(capture.lines().size(), 1u);
  const auto json = nlohmann::json::parse(capture.out);
  EXPECT_EQ(json["level"], "INFO");
  EXPECT_EQ(json["fields"], (nlohmann::json{{"message", "close"}, {"time.busy", "3.50ms"}, {"time.idle", "7.00ms"}}));
  EXPECT_EQ(json["target"], "agent::service");
  EXPECT_EQ(json["line_number"], where.line());
  EXPECT_EQ(json["span"], (nlohmann::json{{"name", "scale"}, {"service", "web"}}));
}

TEST(SpanClose, OverlappingEntriesCountOnceAndAGuardLeavesOnEveryPath) {
  Capture capture("info");
  Span span = capture.subscriber->span(LogLevel::Info, "api::request", "request");
  capture.now += 2ms;
  {
    const Span::Entered first = span.entered();
    capture.now += 1ms;
    std::thread([&] {
      const Span::Entered second = span.entered();
      capture.now += 1ms;
    }).join();
    capture.now += 1ms;
  }
  capture.now += 4ms;
  try {
    const Span::Entered entered = span.entered();
    capture.now += 500us;
    throw std::runtime_error("the work failed");
  } catch (const std::runtime_error&) {
  }
  capture.now += 1ms;
  span.close();

  // Closed while entered: the time up to the close is busy, and leaving afterwards changes nothing.
  Span open = capture.subscriber->span(LogLevel::Info, "api::request", "open");
  {
    const Span::Entered entered = open.entered();
    capture.now += 2ms;
    open.close();
    capture.now += 5ms;
  }
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["fields"],
            (nlohmann::json{{"message", "close"}, {"time.busy", "3.50ms"}, {"time.idle", "7.00ms"}}));
  EXPECT_EQ(nlohmann::json::parse(lines[1])["fields"],
            (nlohmann::json{{"message", "close"}, {"time.busy", "2.00ms"}, {"time.idle", "0ns"}}));
}

TEST(SpanClose, WaitsForTheLastCopyAndTheLastChild) {
  Capture capture("info");
  std::optional<Span> parent = capture.subscriber->span(LogLevel::Info, "agent", "deploy");
  std::optional<Span> copy = parent;
  std::optional<Span> child = capture.subscriber->span(LogLevel::Info, "agent", "scale", {}, &*parent);
  parent.reset();
  copy.reset();
  EXPECT_EQ(capture.out, "");
  capture.now += 1500ns;
  child.reset();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["span"]["name"], "scale");
  EXPECT_EQ(nlohmann::json::parse(lines[0])["fields"]["time.idle"], "1.50µs");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["span"]["name"], "deploy");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["spans"].size(), 1u);
}

TEST(Span, RecordAddsAndReplacesFields) {
  Capture capture("info");
  const Span span = capture.subscriber->span(LogLevel::Info, "agent", "pull", {{"image", "alpine"}});
  span.record({"image", "busybox"});
  span.record({"layers", 4});
  capture.subscriber->event(LogLevel::Info, "agent", "pulled", {}, &span);
  EXPECT_EQ(nlohmann::json::parse(capture.lines().at(0))["span"],
            (nlohmann::json{{"name", "pull"}, {"image", "busybox"}, {"layers", 4}}));
}

TEST(SpanFilter, DisabledSpansAreEmptyAndSpanDirectivesEnableWhatIsInside) {
  Capture capture("warn,[scale{service=web}]=debug,[{replica=2}]=trace");
  const Span web = capture.subscriber->span(LogLevel::Info, "agent", "scale", {{"service", "web"}});
  const Span db = capture.subscriber->span(LogLevel::Info, "agent", "scale", {{"service", "db"}});
  const Span replica = capture.subscriber->span(LogLevel::Debug, "agent", "start", {{"replica", 2}});
  EXPECT_TRUE(web.enabled());
  EXPECT_FALSE(db.enabled());
  EXPECT_TRUE(replica.enabled());
  const Span nested = capture.subscriber->span(LogLevel::Debug, "agent", "pull", {}, &web);
  EXPECT_TRUE(nested.enabled());

  capture.subscriber->event(LogLevel::Debug, "agent", "in web", {}, &web);
  capture.subscriber->event(LogLevel::Debug, "agent", "in nested", {}, &nested);
  capture.subscriber->event(LogLevel::Trace, "agent", "too detailed for web", {}, &web);
  capture.subscriber->event(LogLevel::Trace, "agent", "in replica", {}, &replica);
  capture.subscriber->event(LogLevel::Debug, "agent", "in db", {}, &db);
  capture.subscriber->event(LogLevel::Debug, "agent", "outside");
  capture.subscriber->event(LogLevel::Warn, "agent", "warned");
  std::vector<std::string> messages;
  for (const auto& line : capture.lines()) messages.push_back(nlohmann::json::parse(line)["fields"]["message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{"in web", "in nested", "in replica", "warned"}));
}

TEST(CompactLine, PutsSpanNamesFirstAndSpanFieldsLast) {
  Capture capture("info", LogFormat::Compact);
  const Span outer = capture.subscriber->span(LogLevel::Info, "agent", "deploy", {{"deployment", "shop"}});
  const Span inner = capture.subscriber->span(LogLevel::Info, "agent", "scale", {{"service", "web"}}, &outer);
  const auto where = std::source_location::current();
  capture.subscriber->event(LogLevel::Info, "agent::service", "Scaling", {{"replicas", 3}}, &inner, where);
  EXPECT_EQ(capture.out, "2024-05-01T12:34:56.123456Z  INFO deploy:scale: agent::service: " + std::string(kFile) +
                             ":" + line_text(where.line()) +
                             ": Scaling replicas=3 deployment=\"shop\" service=\"web\"\n");

  Capture bare("info", LogFormat::Compact, false, false);
  bare.subscriber->event(LogLevel::Error, "agent", "Failed", {{"error", "refused"}});
  EXPECT_EQ(bare.out, "2024-05-01T12:34:56.123456Z ERROR Failed error=\"refused\"\n");
}

TEST(PrettyText, AlwaysShowsTheLocationAndTheSpansInnermostFirst) {
  Capture capture("info", LogFormat::Pretty, true, false);
  const Span outer = capture.subscriber->span(LogLevel::Info, "agent", "deploy", {{"deployment", "shop"}});
  const Span inner = capture.subscriber->span(LogLevel::Info, "agent::service", "scale", {}, &outer);
  const auto where = std::source_location::current();
  capture.subscriber->event(LogLevel::Info, "agent::service", "Scaling", {{"replicas", 3}}, &inner, where);
  EXPECT_EQ(capture.out, "2024-05-01T12:34:56.123456Z  INFO agent::service: Scaling, replicas: 3\n"
                         "    at " + std::string(kFile) + ":" + line_text(where.line()) + "\n"
                         "    in agent::service::scale\n"
                         "    in agent::deploy with deployment: \"shop\"\n"
                         "\n");
}

TEST(Colour, OnlyTextFormatsArePainted) {
  for (const LogFormat format : {LogFormat::Pretty, LogFormat::Compact}) {
    Capture painted("info", format, true, true, true);
    painted.subscriber->event(LogLevel::Info, "agent", "hello");
    EXPECT_NE(painted.out.find("\x1b["), std::string::npos) << static_cast<int>(format);
    Capture plain("info", format, true, true, false);
    plain.subscriber->event(LogLevel::Info, "agent", "hello");
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << static_cast<int>(format);
  }
}

TEST(Subscriber, HandsEachEventToTheSinkWhole) {
  Capture capture("info");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&capture, t] {
      for (int i = 0; i < 500; ++i) {
        capture.subscriber->event(LogLevel::Info, "agent", "tick", {{"thread", t}, {"i", i}, {"pad", std::string(200, 'x')}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4000u);
  for (const auto& line : lines) ASSERT_TRUE(nlohmann::json::accept(line)) << line;
}

}  // namespace
}  // namespace orvane::observability
