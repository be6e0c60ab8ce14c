#pragma once
// An OTLP trace collector of a test's own: a gRPC server on 127.0.0.1 (port 0) implementing the
// collector's trace service, recording every export request it receives with its metadata.
// Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace grpc {
class Server;
}

namespace orvane::testing {

class OtlpCollector {
 public:
  // Hang: every call is recorded, then held unanswered until its caller gives up or the
  // collector goes. Count: calls are answered and only their spans counted (for benchmarks).
  enum class Behaviour { Accept, Hang, Count };

  explicit OtlpCollector(Behaviour behaviour = Behaviour::Accept);
  ~OtlpCollector();
  OtlpCollector(const OtlpCollector&) = delete;
  OtlpCollector& operator=(const OtlpCollector&) = delete;

  // "http://127.0.0.1:PORT"
  std::string endpoint() const;

  struct Call {
    opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest request;
    std::multimap<std::string, std::string> metadata;
  };
  std::vector<Call> calls() const;
  // Every span of every call, in arrival order.
  std::vector<opentelemetry::proto::trace::v1::Span> spans() const;
  std::size_t span_count() const;
  // Until at least `count` spans have arrived, or the bound passes.
  bool wait_for_spans(std::size_t count, std::chrono::milliseconds bound) const;

  class Service;

 private:
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace orvane::testing
