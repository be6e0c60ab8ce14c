// Route lookup: literal paths are found whole, yet the first pattern that matches still wins.

#include "router.h"

#include <gtest/gtest.h>

namespace orvane::api {
namespace {

// A handler that returns an empty reply; here only its address is stored in the routes, since the
// tests look only at which route matched.
Response answer(const RouteInput&) { return {}; }

// Routes are tried in the order given, so the pattern /items/{id} wins over the literal /items/new
// for GET. HEAD is served by the GET route. A known path with another method is refused with Allow
// "GET,HEAD". A trailing slash, a missing segment, a missing leading slash or an empty path are
// not found.
TEST(Router, TheFirstMatchingPatternWins) {
  const Router router({
      {"GET", "/items/{id}", false, false, &answer},
      {"GET", "/items/new", false, false, &answer},
      {"POST", "/items/new", false, false, &answer},
      {"GET", "/health", false, false, &answer},
  });
  const struct {
    std::string_view method, path, pattern;
    std::vector<std::string_view> captures;
  } found[] = {
      {"GET", "/items/new", "/items/{id}", {"new"}},  // the capture comes first
      {"GET", "/items/7", "/items/{id}", {"7"}},
      {"HEAD", "/health", "/health", {}},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    const Router::Match match = router.match(c.method, c.path);
    ASSERT_EQ(match.kind, Router::Match::Kind::Found);
    EXPECT_EQ(match.route->pattern, c.pattern);
    EXPECT_EQ(match.captures, c.captures);
  }
  const Router::Match wrong_method = router.match("DELETE", "/health");
  EXPECT_EQ(wrong_method.kind, Router::Match::Kind::MethodNotAllowed);
  EXPECT_EQ(wrong_method.allow, "GET,HEAD");
  for (std::string_view path : {"/health/", "/items/", "/items", "health", ""}) {
    EXPECT_EQ(router.match("GET", path).kind, Router::Match::Kind::NotFound) << path;
  }
}

}  // namespace
}  // namespace orvane::api
