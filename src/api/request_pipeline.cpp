/*
 * Carries one request through the pipeline. RequestPipeline holds the shared, read-only parts:
 * config, router, CORS policy, rate limiter and the optional docs site. Each Exchange runs in its
 * constructor the steps that the head alone decides, and stops at the first step that sets a
 * reply. When the route takes a JSON body, the constructor stops with wants_body_ set, and
 * take_body or refuse_body settles the reply. finish then returns the reply, adding CORS headers
 * and trace events except to documentation replies.
 */
#include "request_pipeline.h"

#include <fmt/format.h>

#include "auth.h"
#include "body_readers.h"
#include "orvane/api/api_error.h"
#include "routes.h"
#include "url_text.h"
#include "orvane/core/utf8.h"

namespace orvane::api {
namespace {

namespace obs = observability;

constexpr std::string_view kTraceTarget = "api::request";

// Keeps the target up to the first '?'; when there is none, find gives npos and substr keeps the
// whole text.
std::string_view path_of(const std::string& target) {
  return std::string_view(target).substr(0, target.find('?'));
}

// 10 and 20 map to HTTP/1.0 and HTTP/2.0, and every other value is reported as HTTP/1.1.
std::string_view version_text(unsigned version) {
  switch (version) {
    case 10:
      return "HTTP/1.0";
    case 20:
      return "HTTP/2.0";
    default:
      return "HTTP/1.1";
  }
}

// Counts whole milliseconds with truncation, e.g. 1.9 ms elapsed gives "1 ms".
std::string latency_text(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  return fmt::format("{} ms", elapsed.count());
}

}  // namespace

// limiter() can hand out a mutable RateLimiter through a const pipeline because only the pointer
// is const; the docs site exists only when swagger is enabled.
RequestPipeline::RequestPipeline(ApiConfig config)
    : config_(std::move(config)),
      router_(api_routes()),
      cors_(config_),
      limiter_(std::make_unique<RateLimiter>(config_.rate_limit)) {
  if (config_.swagger_enabled) docs_.emplace();
}

Exchange::Exchange(const RequestPipeline& pipeline, Request head)
    : pipeline_(pipeline),
      request_(std::move(head)),
      started_(std::chrono::steady_clock::now()) {
  // Documentation pages are answered before tracing, CORS, the rate limit and routing, so they are
  // never rate limited.
  if (const DocsSite* docs = pipeline_.docs()) {
    if (std::optional<Response> reply = docs->answer(request_.method, path_of(request_.target))) {
      outside_stack_ = true;
      head_only_ = request_.method == "HEAD";
      reply_ = std::move(reply);
      return;
    }
  }
  // Checked first so that an unrecorded span costs no copies of the request's texts.
  if (obs::span_enabled(obs::LogLevel::Debug, kTraceTarget)) {
    span_ = obs::Span(obs::LogLevel::Debug, kTraceTarget, "request",
                      {{"method", request_.method},
                       {"uri", request_.target},
                       {"version", version_text(request_.version)}});
    obs::debug(span_, kTraceTarget, "started processing request");
  }
  // Busy while the pipeline works on the request; waiting for its body counts as idle.
  const obs::Span::Entered entered = span_.entered();

  // Every OPTIONS request gets the CORS policy's preflight reply before the rate limit and
  // routing, so no route ever sees OPTIONS.
  if (request_.method == "OPTIONS") {
    preflight_ = true;
    reply_ = pipeline_.cors().preflight(request_);
    return;
  }
  // The limiter is checked once for each request that gets this far; a refused request gets the
  // rate-limited error and never reaches routing.
  if (pipeline_.config().rate_limit.enabled && !pipeline_.limiter().check()) {
    obs::warn("api::ratelimit", "Rate limit exceeded");
    reply_ = error_response(ApiError::rate_limited());
    return;
  }

  Router::Match match = pipeline_.router().match(request_.method, path_of(request_.target));
  if (match.kind == Router::Match::Kind::NotFound) {
    // An unknown path gets a 404 with an empty body.
    reply_ = text_response(404, {});
    return;
  }
  if (match.kind == Router::Match::Kind::MethodNotAllowed) {
    reply_ = text_response(405, {});
    // The Allow text comes from the router, e.g. "GET,HEAD,DELETE" for /api/v1/deployments/{name}.
    reply_->headers.add("allow", std::move(match.allow));
    return;
  }
  route_ = match.route;
  // Set only when HEAD fell back to a GET route, so a route registered for HEAD itself keeps its
  // body.
  head_only_ = request_.method == "HEAD" && route_->method == "GET";

  // The extractors, strictly in order: the first that fails answers the request.
  try {
    // A failed token check ends the request here, before path values are decoded or any body is
    // read.
    if (route_->authenticated) caller_ = authenticate(pipeline_.config().jwt_secret, request_.headers);
  } catch (const ApiError& e) {
    reply_ = error_response(e);
    return;
  }
  for (std::string_view raw : match.captures) {
    // Each raw capture is percent-decoded and must be valid UTF-8; the first bad one answers 400,
    // and the captures after it are not looked at.
    std::string value = percent_decode(raw, false);
    if (!core::is_utf8(value)) {
      reply_ = text_response(400, "Invalid URL: a path value is not valid UTF-8 after percent-decoding");
      return;
    }
    captures_.push_back(std::move(value));
  }
  if (route_->json_body) {
    // The content type is checked from the head, so a 415 goes out without the body being read.
    if (!has_json_content_type(request_.headers)) {
      reply_ = text_response(415, "Expected request with `content-type: application/json`");
      return;
    }
    // Returns without running the handler; the server must call take_body or refuse_body before it
    // calls finish.
    wants_body_ = true;
    return;
  }
  run_handler();
}

// Enters the span again so that the handler's events are recorded inside the request span.
void Exchange::take_body(std::string body) {
  const obs::Span::Entered entered = span_.entered();
  wants_body_ = false;
  request_.body = std::move(body);
  run_handler();
}

void Exchange::refuse_body(unsigned status) {
  wants_body_ = false;
  // Any status other than 413 gets the generic text, but the reply keeps the status it was given.
  reply_ = text_response(status, status == 413 ? "Failed to read the request body: length limit exceeded"
                                               : "Failed to read the request body");
}

void Exchange::run_handler() {
  // caller is null when the route took no token; the input refers to members of this Exchange and
  // lives only for this call.
  const RouteInput input{request_, pipeline_.config(), caller_ ? &*caller_ : nullptr, captures_};
  // Each handler outcome becomes a reply: ApiError keeps its kind, BodyRejection keeps its status
  // and text, and any other std::exception becomes an internal error carrying its message.
  try {
    reply_ = route_->handle(input);
  } catch (const ApiError& e) {
    reply_ = error_response(e);
  } catch (const BodyRejection& e) {
    reply_ = text_response(e.status(), e.text());
  } catch (const std::exception& e) {
    reply_ = error_response(ApiError(ApiError::Kind::Internal, e.what()));
  }
}

Response Exchange::finish() {
  const obs::Span::Entered entered = span_.entered();
  // Requires reply_ to hold a value, which every path sets once no body is wanted; the reply is
  // moved out, so finish runs only once.
  Response reply = std::move(*reply_);
  if (outside_stack_) return reply;
  // Every reply except a preflight gets CORS headers, error replies included.
  if (!preflight_) pipeline_.cors().decorate(request_, reply);
  if (span_.enabled()) {
    obs::debug(span_, kTraceTarget, "finished processing request",
               {{"latency", latency_text(started_)}, {"status", reply.status}});
  }
  // A failure is reported at ERROR whether or not the DEBUG span itself is recorded.
  if (reply.status >= 500) {
    obs::error(span_, kTraceTarget, "response failed",
               {{"classification", fmt::format("Status code: {}", reply.status)}, {"latency", latency_text(started_)}});
  }
  // The span is closed only after both events, so they are recorded within it.
  span_.close();
  return reply;
}

}  // namespace orvane::api
