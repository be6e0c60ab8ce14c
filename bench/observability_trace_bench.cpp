// Trace export's cost, each figure beside the same work with export off from the same run:
// one span opened and closed on the hot path (export on is the sampling, the ids and the queue
// push), and `orvane serve` throughput with export on against off. The collector is a gRPC
// server of the benchmark's own on 127.0.0.1.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "orvane/observability/log.h"
#include "orvane/observability/subscriber.h"
#include "orvane/observability/tracing.h"
#include "otlp_collector.h"
#include "tracer_provider.h"

extern char** environ;

namespace orvane::observability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::shared_ptr<Subscriber> discarding_subscriber() {
  return std::make_shared<Subscriber>(*LogFilter::parse("info"), SubscriberOptions{},
                                      [](std::string_view text) { benchmark::DoNotOptimize(text.data()); });
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// CPU nanoseconds per span of one loop on the calling thread, so that the on and off loops of
// one run compare what the closing thread pays, not what the exporter's thread does meanwhile.
double span_loop_ns(Subscriber& subscriber, LogLevel level, std::size_t spans) {
  const auto start = thread_cpu_time();
  for (std::size_t i = 0; i < spans; ++i) {
    Span span = subscriber.span(level, "api::request", "request", {{"method", "GET"}, {"uri", "/health/live"}});
    span.enter();
    span.exit();
    span.close();
  }
  return static_cast<double>((thread_cpu_time() - start).count()) / static_cast<double>(spans);
}

// Arg 0: a DEBUG span that the info filter hides (export on records it anyway); arg 1: an INFO
// span that is also logged (its close event formatted and handed to a sink that drops it).
// Counters: ns per span with export off and on, and their ratio. With the default queue of
// 2048 the loop outruns the exporter, so most pushes meet a full queue and are dropped: the
// figure is the cost that a burst puts on the thread that closes the span.
void BM_SpanExportOnAgainstOff(benchmark::State& state) {
  const LogLevel level = state.range(0) == 0 ? LogLevel::Debug : LogLevel::Info;
  const testing::OtlpCollector collector(testing::OtlpCollector::Behaviour::Count);
  const auto off = discarding_subscriber();
  const auto on = discarding_subscriber();
  TracingConfig config;
  config.enabled = true;
  config.otlp_endpoint = collector.endpoint();
  const auto provider = make_tracer_provider(config, [](const char*) -> const char* { return nullptr; });
  on->set_tracer_provider(provider);
  constexpr std::size_t kSpans = 20000;
  double off_ns = 0;
  double on_ns = 0;
  for (auto _ : state) {
    off_ns += span_loop_ns(*off, level, kSpans);
    on_ns += span_loop_ns(*on, level, kSpans);
  }
  provider->shutdown(5s);
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["off_ns_per_span"] = off_ns / rounds;
  state.counters["on_ns_per_span"] = on_ns / rounds;
  state.counters["on_over_off"] = on_ns / off_ns;
}
BENCHMARK(BM_SpanExportOnAgainstOff)->ArgName("logged")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::string orvane_binary() {
  if (const char* set = std::getenv("ORVANE_BINARY")) return set;
  return ORVANE_BUILT_BINARY;
}

// `orvane serve` on a free port of 127.0.0.1, ended with SIGTERM when the object goes. Logs
// only errors, so that the rate limit's warning per refused request is not what is measured.
class Server {
 public:
  explicit Server(const std::vector<std::string>& extra_env) : port_(api::testing::free_port()) {
    std::vector<std::string> env_text = extra_env;
    env_text.emplace_back("ORVANE_LOG=error");
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("ORVANE_LOG=") && !entry.starts_with("OTEL_")) env_text.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = orvane_binary();
    std::string serve = "serve";
    std::string bind_flag = "--bind";
    std::string bind = "127.0.0.1:" + std::to_string(port_);
    char* argv[] = {binary.data(), serve.data(), bind_flag.data(), bind.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot run " + binary);
    if (!api::testing::wait_until_serving(port_)) throw std::runtime_error("orvane serve did not start");
  }
  ~Server() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// Replies per second from `clients` keep-alive connections sending GET /health/live for `span`.
double requests_per_second(std::uint16_t port, int clients, std::chrono::milliseconds span) {
  std::atomic<std::uint64_t> replies{0};
  const auto until = Clock::now() + span;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      api::testing::HttpConnection connection(port);
      const std::string request = api::testing::request_text("GET", "/health/live");
      std::uint64_t mine = 0;
      while (Clock::now() < until) {
        connection.send(request);
        benchmark::DoNotOptimize(connection.read_reply().status);
        ++mine;
      }
      replies += mine;
    });
  }
  for (auto& thread : threads) thread.join();
  return static_cast<double>(replies) / std::chrono::duration<double>(span).count();
}

// Two servers side by side, export off and export on to a collector that accepts everything,
// measured in 10 pairs of 1 s rounds with 8 connections each, the order flipped every pair so
// that neither always runs first. `serve` keeps its rate limit, so most replies are 429s: each
// still runs in its request span. on_over_off is the median of the pairs' ratios, which a
// busy machine disturbs less than the means. Target: at least 0.9.
void BM_ServeThroughputExportOnAgainstOff(benchmark::State& state) {
  const testing::OtlpCollector collector(testing::OtlpCollector::Behaviour::Count);
  const Server off({});
  const Server on({"OTEL_EXPORTER_OTLP_ENDPOINT=" + collector.endpoint()});
  requests_per_second(off.port(), 8, 500ms);  // warm-up
  requests_per_second(on.port(), 8, 500ms);
  double off_total = 0;
  double on_total = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < 10; ++pair) {
      double off_rate = 0;
      double on_rate = 0;
      if (pair % 2 == 0) {
        off_rate = requests_per_second(off.port(), 8, 1s);
        on_rate = requests_per_second(on.port(), 8, 1s);
      } else {
        on_rate = requests_per_second(on.port(), 8, 1s);
        off_rate = requests_per_second(off.port(), 8, 1s);
      }
      off_total += off_rate;
      on_total += on_rate;
      ratios.push_back(on_rate / off_rate);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["off_req_per_s"] = off_total / static_cast<double>(ratios.size());
  state.counters["on_req_per_s"] = on_total / static_cast<double>(ratios.size());
  state.counters["on_over_off"] = (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
  state.counters["spans_exported"] = static_cast<double>(collector.span_count());
}
BENCHMARK(BM_ServeThroughputExportOnAgainstOff)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvane::observability
