#pragma once
// The router with its layers, in the order a request meets them: request trace, CORS, rate
// limit, then the route's extractors (token, path values, JSON body) and its handler. The reply
// passes back through CORS and the trace. Built once per server; shared by all connections.
//
// A request goes through in two steps so that the body is only read when everything that can
// be decided from the head has passed: an Exchange is made from the head; when it wants_body(),
// the server reads the body (within kMaxBodyBytes) and hands it over with take_body() or
// reports it unreadable with refuse_body(); finish() then yields the reply.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "cors.h"
#include "docs_site.h"
#include "message.h"
#include "orvane/api/config.h"
#include "orvane/api/jwt.h"
#include "orvane/api/rate_limiter.h"
#include "orvane/observability/log.h"
#include "router.h"

namespace orvane::api {

inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
// A request's head: the request line and the header fields (HTTP/2: the header list).
inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;

class RequestPipeline {
 public:
  explicit RequestPipeline(ApiConfig config);

  const ApiConfig& config() const noexcept { return config_; }
  const Router& router() const noexcept { return router_; }
  const CorsPolicy& cors() const noexcept { return cors_; }
  RateLimiter& limiter() const noexcept { return *limiter_; }
  // Null when the documentation switch is off.
  const DocsSite* docs() const noexcept { return docs_ ? &*docs_ : nullptr; }

 private:
  ApiConfig config_;
  Router router_;
  CorsPolicy cors_;
  std::unique_ptr<RateLimiter> limiter_;
  std::optional<DocsSite> docs_;
};

class Exchange {
 public:
  Exchange(const RequestPipeline& pipeline, Request head);

  bool wants_body() const noexcept { return wants_body_; }
  void take_body(std::string body);
  // 413 for a body over the limit, 400 for one that cannot be read.
  void refuse_body(unsigned status);

  // Call once, when no body is wanted any more.
  Response finish();
  // HEAD answered by a GET route: the reply goes out without its body.
  bool head_only() const noexcept { return head_only_; }
  const Request& request() const noexcept { return request_; }

 private:
  void run_handler();

  const RequestPipeline& pipeline_;
  Request request_;
  observability::Span span_;
  std::chrono::steady_clock::time_point started_;
  const Route* route_ = nullptr;
  std::vector<std::string> captures_;
  std::optional<Claims> caller_;
  std::optional<Response> reply_;
  bool preflight_ = false;
  bool outside_stack_ = false;  // a documentation route: no CORS headers, no trace
  bool wants_body_ = false;
  bool head_only_ = false;
};

}  // namespace orvane::api
