/*
 * Runs a gRPC trace collector inside the test process. The constructor binds a server to a
 * loopback port the kernel picks and registers a Service, whose Export handler counts the spans in
 * each request and, unless the behaviour is Count, also stores the request with its client
 * metadata. All state the handler touches sits behind one mutex, and each change notifies one
 * condition variable, which both wait_for_spans and the Hang loop wait on. The destructor closes
 * the service before shutting the server down, so held Hang calls return and Shutdown can finish.
 */
#include "otlp_collector.h"

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

namespace orvane::testing {

namespace collector = opentelemetry::proto::collector::trace::v1;

// Export runs on gRPC server threads while test threads read calls and counts, so every member
// access takes mutex_.
class OtlpCollector::Service final : public collector::TraceService::Service {
 public:
  explicit Service(Behaviour behaviour) : behaviour_(behaviour) {}

  grpc::Status Export(grpc::ServerContext* context, const collector::ExportTraceServiceRequest* request,
                      collector::ExportTraceServiceResponse*) override {
    // Spans are summed over all resources and scopes before the lock is taken; for example, two
    // scopes of 3 and 1 spans add 4.
    std::size_t spans = 0;
    for (const auto& resource : request->resource_spans()) {
      for (const auto& scope : resource.scope_spans()) spans += static_cast<std::size_t>(scope.spans_size());
    }
    // Count mode keeps no copy of the request, only the running total, so memory does not grow
    // with each call.
    if (behaviour_ == Behaviour::Count) {
      std::scoped_lock lock(mutex_);
      spans_ += spans;
      changed_.notify_all();
      return grpc::Status::OK;
    }
    // The metadata keys and values are views into gRPC's buffers, so they are copied into owned
    // strings.
    Call call{*request, {}};
    for (const auto& [name, value] : context->client_metadata()) {
      call.metadata.emplace(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    // A unique_lock rather than a scoped_lock, because the Hang loop below must release it while
    // it waits.
    std::unique_lock lock(mutex_);
    calls_.push_back(std::move(call));
    spans_ += spans;
    changed_.notify_all();
    // Hang records the call first, so a test can see that it arrived, then checks every 20 ms
    // until close() sets closing_ or the client cancels.
    if (behaviour_ == Behaviour::Hang) {
      // The server tells of a cancelled call only when asked.
      while (!closing_ && !context->IsCancelled()) changed_.wait_for(lock, std::chrono::milliseconds(20));
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the collector hangs");
    }
    return grpc::Status::OK;
  }

  // Called by the destructor before Shutdown; without it, a Hang handler stays in its loop until
  // its client gives up.
  void close() {
    std::scoped_lock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }

  // Returns a copy, so callers can read the requests after the lock is released.
  std::vector<Call> calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
  }

  // The predicate form re-checks after spurious wakeups and returns false only when the bound
  // passes with fewer than count spans.
  bool wait_for_spans(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return spans_ >= count; });
  }

  std::size_t span_count() const {
    std::scoped_lock lock(mutex_);
    return spans_;
  }

 private:
  const Behaviour behaviour_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  std::size_t spans_ = 0;
  bool closing_ = false;
};

// With port 0 the kernel chooses the port; AddListeningPort writes the chosen port into port_
// during BuildAndStart, and port_ stays 0 if binding failed.
OtlpCollector::OtlpCollector(Behaviour behaviour) : service_(std::make_unique<Service>(behaviour)) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port_ == 0) throw std::runtime_error("the test collector did not start");
}

// Order matters: close releases Hang handlers, Shutdown with a one-second deadline cancels what
// remains, and Wait blocks until every handler has returned, so service_ outlives them.
OtlpCollector::~OtlpCollector() {
  service_->close();
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_->Wait();
}

std::string OtlpCollector::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<OtlpCollector::Call> OtlpCollector::calls() const { return service_->calls(); }

// Built from the stored calls, so in Count mode this is empty while span_count is not.
std::vector<opentelemetry::proto::trace::v1::Span> OtlpCollector::spans() const {
  std::vector<opentelemetry::proto::trace::v1::Span> spans;
  for (const Call& call : calls()) {
    for (const auto& resource : call.request.resource_spans()) {
      for (const auto& scope : resource.scope_spans()) spans.insert(spans.end(), scope.spans().begin(), scope.spans().end());
    }
  }
  return spans;
}

std::size_t OtlpCollector::span_count() const { return service_->span_count(); }

bool OtlpCollector::wait_for_spans(std::size_t count, std::chrono::milliseconds bound) const {
  return service_->wait_for_spans(count, bound);
}

}  // namespace orvane::testing
