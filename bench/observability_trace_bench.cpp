// Trace export's cost, each figure beside the same work with export off from the same run:
// one span opened and closed on the hot path (export on is the sampling, the ids and the queue
// push), and `orvane serve` throughput with export on against off. The collector is a gRPC
// server of the benchmark's own on 127.0.0.1, for the throughput in a process of its own.

#include <sched.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "http_client.h"
#include "orvane/observability/log.h"
#include "orvane/observability/subscriber.h"
#include "orvane/observability/tracing.h"
#include "otlp_collector.h"
#include "ports.h"
#include "processes.h"
#include "temp_dir.h"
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

// `orvane serve` on a port of 127.0.0.1 the kernel gave it, ended when the object goes. Logs only
// errors, so that the rate limit's warning per refused request is not what is measured.
class Server {
 public:
  explicit Server(const std::vector<std::string>& extra_env) : process_(env_with(extra_env)) {
    if (!process_.serving()) throw std::runtime_error("orvane serve did not start\n" + process_.log());
  }
  std::uint16_t port() const { return process_.port(); }

 private:
  static std::vector<std::string> env_with(const std::vector<std::string>& extra_env) {
    std::vector<std::string> env{"ORVANE_LOG=error"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("OTEL_")) env.emplace_back(entry.substr(0, entry.find('=')));
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
  }

  orvane::testing::ServeProcess process_;
};

// A collector standing in for one on another machine: a process of its own on the last CPU
// this thread may use, while the thread, and the servers and load threads it starts after, keep
// to the others. Sharing the CPUs or the address space with what is measured, the collector's
// parsing would be counted as the cost of export. The thread's CPUs come back when it goes.
class RemoteCollector {
 public:
  RemoteCollector() {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0 || CPU_COUNT(&saved_) < 2) {
      throw std::runtime_error("the export benchmark needs two CPUs");
    }
    int last = CPU_SETSIZE - 1;
    while (!CPU_ISSET(last, &saved_)) --last;
    process_.emplace(std::vector<std::string>{OTLP_COUNT_COLLECTOR, std::to_string(last)}, log());
    const std::uint16_t port = orvane::testing::listening_port(process_->pid());
    if (port == 0) throw std::runtime_error("the collector did not start\n" + orvane::testing::read_file(log()));
    endpoint_ = "http://127.0.0.1:" + std::to_string(port);
    cpu_set_t rest = saved_;
    CPU_CLR(last, &rest);
    sched_setaffinity(0, sizeof rest, &rest);
  }
  ~RemoteCollector() { sched_setaffinity(0, sizeof saved_, &saved_); }
  RemoteCollector(const RemoteCollector&) = delete;
  RemoteCollector& operator=(const RemoteCollector&) = delete;

  const std::string& endpoint() const { return endpoint_; }
  // Ends the collector: how many spans it received.
  std::size_t stop() {
    process_->signal(SIGTERM);
    const int status = process_->wait_exit(10s);
    const std::string text = orvane::testing::read_file(log());
    const std::size_t at = text.find("spans ");
    if (status != 0 || at == std::string::npos) throw std::runtime_error("the collector ended badly\n" + text);
    return std::stoull(text.substr(at + 6));
  }

 private:
  std::filesystem::path log() const { return dir_.path() / "collector.log"; }

  cpu_set_t saved_;
  orvane::testing::TempDir dir_;
  std::optional<orvane::testing::ChildProcess> process_;
  std::string endpoint_;
};

// Replies per second from `clients` keep-alive connections sending GET /health/live for `span`.
double requests_per_second(std::uint16_t port, int clients, std::chrono::milliseconds span) {
  std::atomic<std::uint64_t> replies{0};
  const auto until = Clock::now() + span;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      orvane::testing::HttpConnection connection(port);
      const std::string request = orvane::testing::request_text("GET", "/health/live");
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

// Two servers side by side, export off and export on to the collector above, which accepts all,
// measured in 10 pairs of 1 s rounds with 8 connections each, the order flipped every pair so
// that neither always runs first. `serve` keeps its rate limit, so most replies are 429s: each
// still runs in its request span. on_over_off is the median of the pairs' ratios, which a
// busy machine disturbs less than the means. Target: at least 0.9.
void BM_ServeThroughputExportOnAgainstOff(benchmark::State& state) {
  RemoteCollector collector;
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
  const auto spans = static_cast<double>(collector.stop());
  state.counters["spans_exported"] = spans;
  // What the export kept up with: the rest was dropped at the full queue. The warm-up's spans
  // count too, which overstates it by at most a twentieth.
  state.counters["exported_per_reply"] = spans / on_total;
}
BENCHMARK(BM_ServeThroughputExportOnAgainstOff)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvane::observability
