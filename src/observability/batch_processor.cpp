#include "batch_processor.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

#include "orvane/observability/log.h"
#include "orvane/observability/observability.h"
#include "span_ring.h"

namespace orvane::observability {
namespace {

constexpr std::string_view kTarget = "observability::tracing_otel";
// The processor's thread name cut to the 15 bytes that Linux keeps of it.
constexpr const char* kThreadName = "OpenTelemetry.T";
// After the limit has passed and the export in progress was cancelled: how long the thread
// gets to notice before it is left to finish on its own.
constexpr auto kCancelGrace = std::chrono::milliseconds(500);

std::size_t positive(const Environment& environment, const char* variable, std::size_t fallback, std::size_t max) {
  const char* value = environment(variable);
  if (value == nullptr || *value == '\0') return fallback;
  const std::string_view text(value);
  std::size_t parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size() || parsed == 0 || parsed > max) {
    throw ObservabilityError(ObservabilityError::Kind::TracingInit,
                             std::string(variable) + " must be a whole number from 1 to " + std::to_string(max));
  }
  return parsed;
}

std::string limit_text(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + "s" : std::to_string(limit.count()) + "ms";
}

}  // namespace

BatchSettings batch_settings(BatchSettings base, const Environment& environment) {
  BatchSettings settings;
  settings.max_queue_size = positive(environment, "OTEL_BSP_MAX_QUEUE_SIZE", base.max_queue_size, 100'000);
  settings.scheduled_delay = std::chrono::milliseconds(
      positive(environment, "OTEL_BSP_SCHEDULE_DELAY", static_cast<std::size_t>(base.scheduled_delay.count()),
               86'400'000));
  settings.max_export_batch_size =
      positive(environment, "OTEL_BSP_MAX_EXPORT_BATCH_SIZE", base.max_export_batch_size, 100'000);
  if (settings.max_queue_size == 0 || settings.scheduled_delay.count() <= 0 || settings.max_export_batch_size == 0) {
    throw ObservabilityError(ObservabilityError::Kind::TracingInit,
                             "the queue size, the scheduled delay and the batch size must be positive");
  }
  settings.max_export_batch_size = std::min(settings.max_export_batch_size, settings.max_queue_size);
  return settings;
}

struct BatchProcessor::State {
  explicit State(BatchSettings batch)
      : settings(batch), queue(batch.max_queue_size), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake < 0) throw std::system_error(errno, std::system_category(), "failed to create the export thread's event");
  }
  ~State() { ::close(wake); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const BatchSettings settings;
  std::unique_ptr<OtlpExporter> exporter;
  SpanRing queue;
  std::atomic<std::size_t> dropped{0};  // since the last report
  std::atomic<bool> stopping{false};
  std::chrono::system_clock::time_point deadline;  // of the shutdown; set before `stopping`
  std::atomic<bool> wake_requested{false};  // a producer saw a full batch and woke the thread
  // Producers wake the thread through this, never through a lock it may hold: at its low
  // priority it could keep them waiting for as long as the machine is busy.
  const int wake;  // an eventfd

  std::mutex mutex;  // guards what follows
  std::condition_variable finished;  // shutdown() waits here for the thread
  bool shutdown_invoked = false;
  bool done = false;
  std::optional<std::string> last_error;  // of an export during shutdown
};

namespace {

void notify(int event) {
  const std::uint64_t one = 1;
  // A full counter already wakes the thread; nothing else can fail here.
  [[maybe_unused]] const ssize_t written = ::write(event, &one, sizeof one);
}

// Until `event` is signalled or `until` passes; the signal is consumed.
void wait_for(int event, std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() > 0) {
    pollfd watched{event, POLLIN, 0};
    ::poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())));
  }
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(event, &count, sizeof count);
}

}  // namespace

BatchProcessor::BatchProcessor(BatchSettings settings, std::unique_ptr<OtlpExporter> exporter)
    : state_(std::make_shared<State>(settings)) {
  state_->exporter = std::move(exporter);
  thread_ = std::thread(run, state_);
}

BatchProcessor::~BatchProcessor() {
  if (thread_.joinable()) shutdown(std::chrono::seconds(5));
}

bool BatchProcessor::push(SpanRecord span) {
  State& state = *state_;
  if (state.stopping.load(std::memory_order_acquire)) return false;
  if (!state.queue.push(span)) {
    state.dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // Once per batch: the thread clears the flag before each look at the queue.
  if (state.queue.size() >= state.settings.max_export_batch_size &&
      !state.wake_requested.exchange(true, std::memory_order_acq_rel)) {
    notify(state.wake);
  }
  return true;
}

std::optional<std::string> BatchProcessor::shutdown(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  if (state_->shutdown_invoked) return "Shutdown already invoked";
  state_->shutdown_invoked = true;
  state_->deadline = std::chrono::system_clock::now() + limit;
  state_->stopping.store(true, std::memory_order_release);
  notify(state_->wake);
  const auto is_done = [this] { return state_->done; };
  bool in_time = state_->finished.wait_until(lock, state_->deadline, is_done);
  bool ended = in_time;
  if (!in_time) {
    state_->exporter->cancel();
    ended = state_->finished.wait_for(lock, kCancelGrace, is_done);
  }
  // An export that ran into the shutdown's deadline is a time-out too.
  if (in_time && state_->last_error && std::chrono::system_clock::now() >= state_->deadline) in_time = false;
  const std::optional<std::string> last_error = state_->last_error;
  lock.unlock();
  if (ended) {
    thread_.join();
    state_->exporter.reset();
  } else {
    thread_.detach();  // it holds the state, exporter included, until it ends
  }
  if (!in_time) return "Operation timed out after " + limit_text(limit);
  if (last_error) return "Operation failed: " + *last_error;
  return std::nullopt;
}

void BatchProcessor::run(std::shared_ptr<State> state) {
  pthread_setname_np(pthread_self(), kThreadName);
  // Export yields the CPU to the work it reports on: on a saturated machine the queue fills and
  // drops spans, and says so, rather than requests slowing down. Raising a nice value needs no
  // privilege; a refusal leaves the thread as it was.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  const BatchSettings& settings = state->settings;
  std::vector<SpanRecord> batch;
  batch.reserve(settings.max_export_batch_size);
  auto next_export = std::chrono::steady_clock::now() + settings.scheduled_delay;
  while (true) {
    // Read back by a producer's exchange, so a producer that saw the flag set has its span
    // in the queue by the time of the look below.
    state->wake_requested.exchange(false, std::memory_order_acq_rel);
    const bool stopping = state->stopping.load(std::memory_order_acquire);
    if (!stopping && state->queue.size() < settings.max_export_batch_size &&
        std::chrono::steady_clock::now() < next_export) {
      wait_for(state->wake, next_export);
      continue;
    }
    if (stopping && (state->queue.size() == 0 || std::chrono::system_clock::now() >= state->deadline)) break;
    if (state->queue.size() == 0) {
      next_export = std::chrono::steady_clock::now() + settings.scheduled_delay;
      continue;
    }
    const auto deadline = stopping ? state->deadline : std::chrono::system_clock::time_point::max();
    for (SpanRecord span; batch.size() < settings.max_export_batch_size && state->queue.pop(span);) {
      batch.push_back(std::move(span));
    }
    if (const std::size_t dropped = state->dropped.exchange(0); dropped > 0) {
      warn(kTarget, "Span queue full, spans dropped", {{"dropped", dropped}});
    }
    std::optional<std::string> error = state->exporter->export_batch(batch, deadline);
    // During the shutdown the error is its result, reported once by its caller.
    if (error && !stopping) warn(kTarget, "Failed to export spans", {{"error", *error}, {"spans", batch.size()}});
    batch.clear();
    if (stopping && error) {
      const std::scoped_lock lock(state->mutex);
      state->last_error = std::move(error);
    }
    next_export = std::chrono::steady_clock::now() + settings.scheduled_delay;
  }
  if (const std::size_t dropped = state->dropped.exchange(0); dropped > 0) {
    warn(kTarget, "Span queue full, spans dropped", {{"dropped", dropped}});
  }
  const std::scoped_lock lock(state->mutex);
  state->done = true;
  state->finished.notify_all();
}

}  // namespace orvane::observability
