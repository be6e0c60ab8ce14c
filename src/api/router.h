#pragma once
// Routing by method and path. Patterns are literal segments and "{name}" captures, each one
// segment; a trailing slash makes a different path. Built once, then read-only.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "message.h"
#include "orvane/api/config.h"
#include "orvane/api/jwt.h"

namespace orvane::api {

// What a handler is given once every extractor before it has passed.
struct RouteInput {
  const Request& request;
  const ApiConfig& config;
  const Claims* caller;                // null on routes without a token
  std::vector<std::string> captures;  // percent-decoded, in pattern order
};

struct Route {
  std::string_view method;
  std::string_view pattern;
  bool authenticated;  // the bearer token is checked before anything else
  bool json_body;      // a JSON body is read after the token and the path values
  // May throw ApiError, or the readers' BodyRejection.
  Response (*handle)(const RouteInput& input);
};

class Router {
 public:
  explicit Router(std::vector<Route> routes);
  Router(const Router&) = delete;  // paths_ points into routes_
  Router& operator=(const Router&) = delete;

  struct Match {
    enum class Kind { NotFound, MethodNotAllowed, Found } kind = Kind::NotFound;
    const Route* route = nullptr;
    std::vector<std::string_view> captures;  // raw, as in the path
    std::string allow;  // for MethodNotAllowed: the path's methods, HEAD after GET
  };
  // HEAD finds the GET route of a path that has no HEAD route of its own.
  Match match(std::string_view method, std::string_view path) const;

 private:
  struct PathEntry {
    std::vector<std::string_view> segments;
    std::vector<const Route*> routes;
  };
  // With `captures` null, only whether the path matches.
  static bool matches(const PathEntry& entry, const std::vector<std::string_view>& segments,
                      std::vector<std::string_view>* captures);
  static Match resolve(const PathEntry& entry, std::string_view method, std::vector<std::string_view> captures);

  std::vector<Route> routes_;
  std::vector<PathEntry> paths_;
  std::unordered_map<std::string_view, const PathEntry*> literal_paths_;
};

}  // namespace orvane::api
