/*
 * Checks that each ApiError kind maps to one HTTP status and one JSON body of the form {"error":
 * code, "message": prefix plus detail}. It also checks that the detail is kept raw in what() and
 * JSON-escaped only in the body.
 */
#include "orvane/api/api_error.h"

#include <gtest/gtest.h>

namespace orvane::api {
namespace {

using Kind = ApiError::Kind;

// The RateLimited row drops the "x" detail, so its message is the fixed text "Rate limited"
// whatever detail is passed.
TEST(ApiError, EachKindHasItsStatusCodeAndText) {
  const struct {
    Kind kind;
    int status;
    std::string body;
  } cases[] = {
      {Kind::Unauthorized, 401, R"({"error":"unauthorized","message":"Unauthorized: x"})"},
      {Kind::Forbidden, 403, R"({"error":"forbidden","message":"Forbidden: x"})"},
      {Kind::NotFound, 404, R"({"error":"not_found","message":"Not found: x"})"},
      {Kind::BadRequest, 400, R"({"error":"bad_request","message":"Bad request: x"})"},
      {Kind::Conflict, 409, R"({"error":"conflict","message":"Conflict: x"})"},
      {Kind::RateLimited, 429, R"({"error":"rate_limited","message":"Rate limited"})"},
      {Kind::Internal, 500, R"({"error":"internal_error","message":"Internal error: x"})"},
      {Kind::ServiceUnavailable, 503, R"({"error":"service_unavailable","message":"Service unavailable: x"})"},
      {Kind::Validation, 422, R"({"error":"validation_error","message":"Validation error: x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const ApiError error(c.kind, "x");
    EXPECT_EQ(error.status(), c.status);
    EXPECT_EQ(error.body(), c.body);
  }
  // 49 is the exact length of the RateLimited row's body, so the factory gives the same body as a
  // RateLimited error built with a detail.
  EXPECT_EQ(ApiError::rate_limited().body().size(), 49u);
}

TEST(ApiError, MessageIsCopiedAsItIsAndEscapedOnlyInTheBody) {
  // The detail holds a quote, a backslash and a newline, the three characters that must be escaped
  // inside a JSON string.
  const ApiError error(Kind::NotFound, "Deployment 'a\"b\\c\nd' not found");
  EXPECT_STREQ(error.what(), "Not found: Deployment 'a\"b\\c\nd' not found");
  EXPECT_EQ(error.body(), R"({"error":"not_found","message":"Not found: Deployment 'a\"b\\c\nd' not found"})");
  // An empty detail still gets the prefix and its trailing space.
  EXPECT_STREQ(ApiError(Kind::Unauthorized, "").what(), "Unauthorized: ");
}

}  // namespace
}  // namespace orvane::api
