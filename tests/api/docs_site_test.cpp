// The documentation routes through the request pipeline: the document, the UI's redirect and
// files, their place outside the middleware stack, and the switch that removes them.

#include <gtest/gtest.h>

#include "request_pipeline.h"

namespace orvane::api {
namespace {

// The limiter stays on and is kept tiny on purpose, so that serving every docs route in one test
// shows they bypass it. Later tests clear rate_limit.enabled where that is not the point.
ApiConfig config_with_docs(bool enabled) {
  ApiConfig config;
  config.swagger_enabled = enabled;
  config.rate_limit = {1, 1, true};  // the docs routes stand outside the limit
  return config;
}

// Sends one request with no body. wants_body() must be false for such a request, so finish() can
// produce the response at once.
Response get(const RequestPipeline& pipeline, std::string method, std::string target) {
  Exchange exchange(pipeline, Request{std::move(method), std::move(target), 11, {}, {}});
  EXPECT_FALSE(exchange.wants_body());
  return exchange.finish();
}

std::string header(const Response& response, std::string_view name) {
  const std::string* value = response.headers.find(name);
  return value == nullptr ? "<none>" : *value;
}

TEST(DocsSite, ServesTheDocumentAndTheUi) {
  const RequestPipeline pipeline(config_with_docs(true));
  // The query string is ignored when matching. A file path with a trailing slash, or an unknown
  // file, gives 404 with no content type.
  const struct {
    const char* target;
    unsigned status;
    const char* content_type;
  } cases[] = {
      {"/api-docs/openapi.json", 200, "application/json"},
      {"/api-docs/openapi.json?x=1", 200, "application/json"},
      {"/swagger-ui/", 200, "text/html"},
      {"/swagger-ui/index.html", 200, "text/html"},
      {"/swagger-ui/swagger-ui.css", 200, "text/css"},
      {"/swagger-ui/swagger-ui-bundle.js", 200, "text/javascript"},
      {"/swagger-ui/swagger-ui-standalone-preset.js", 200, "text/javascript"},
      {"/swagger-ui/favicon-32x32.png", 200, "image/png"},
      {"/swagger-ui/nothing.js", 404, "<none>"},
      {"/swagger-ui/swagger-ui.css/", 404, "<none>"},
  };
  // More requests than the limiter allows: none of them is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Response r = get(pipeline, "GET", c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "content-type"), c.content_type);
    // No CORS header appears on these routes, which shows they answer before the middleware that
    // adds it elsewhere.
    EXPECT_EQ(header(r, "access-control-allow-origin"), "<none>");
    if (r.status == 200) EXPECT_FALSE(r.body.empty());
  }

  const Response redirect = get(pipeline, "GET", "/swagger-ui");
  // The bare prefix is redirected with 303 to the form ending in a slash, which is where the index
  // page is served.
  EXPECT_EQ(redirect.status, 303u);
  EXPECT_EQ(header(redirect, "location"), "/swagger-ui/");

  const Response index = get(pipeline, "GET", "/swagger-ui/");
  // The index page points the UI at the document route above.
  EXPECT_NE(index.body.find(R"(url: "/api-docs/openapi.json")"), std::string::npos);

  // The document is the same on every request.
  EXPECT_EQ(get(pipeline, "GET", "/api-docs/openapi.json").body, get(pipeline, "GET", "/api-docs/openapi.json").body);
}

TEST(DocsSite, OnlyGetAndHead) {
  const RequestPipeline pipeline(config_with_docs(true));
  Exchange head(pipeline, Request{"HEAD", "/api-docs/openapi.json", 11, {}, {}});
  // A HEAD request is marked head-only but gets the same status as GET.
  EXPECT_TRUE(head.head_only());
  EXPECT_EQ(head.finish().status, 200u);
  // Every other method, OPTIONS included, gets 405 with an Allow header, not CORS preflight
  // handling.
  for (const char* method : {"POST", "OPTIONS", "DELETE"}) {
    const Response r = get(pipeline, method, "/swagger-ui/");
    EXPECT_EQ(r.status, 405u) << method;
    EXPECT_EQ(header(r, "allow"), "GET,HEAD") << method;
  }
}

TEST(DocsSite, BuildPathsAreDescribedButNotServed) {
  ApiConfig config = config_with_docs(true);
  // The limiter is switched off so that none of the seven requests is refused for rate, and each
  // 404 comes from routing alone.
  config.rate_limit.enabled = false;
  const RequestPipeline pipeline(config);
  for (const char* target : {"/api/v1/build", "/api/v1/build/json", "/api/v1/build/b1", "/api/v1/build/b1/logs",
                             "/api/v1/build/b1/stream", "/api/v1/builds", "/api/v1/templates"}) {
    // Only the bare build path is sent as a POST; the rest are sent as GET.
    const Response r = get(pipeline, target == std::string_view("/api/v1/build") ? "POST" : "GET", target);
    EXPECT_EQ(r.status, 404u) << target;
    EXPECT_TRUE(r.body.empty()) << target;
  }
}

TEST(DocsSite, SwitchedOffBothRoutesAreGone) {
  ApiConfig config = config_with_docs(false);
  config.rate_limit.enabled = false;
  const RequestPipeline pipeline(config);
  // With the switch off, the redirect and the files are gone too, not only the document.
  for (const char* target : {"/api-docs/openapi.json", "/swagger-ui", "/swagger-ui/", "/swagger-ui/swagger-ui.css"}) {
    EXPECT_EQ(get(pipeline, "GET", target).status, 404u) << target;
  }
}

}  // namespace
}  // namespace orvane::api
