#include "router.h"

#include <cassert>

namespace orvane::api {
namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

bool is_capture(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
  for (const Route& route : routes_) {
    const std::vector<std::string_view> segments = split_path(route.pattern);
    assert(!segments.empty());
    PathEntry* entry = nullptr;
    for (PathEntry& existing : paths_) {
      if (existing.segments == segments) entry = &existing;
    }
    if (entry == nullptr) entry = &paths_.emplace_back(PathEntry{segments, {}});
    entry->routes.push_back(&route);
  }
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  const std::vector<std::string_view> segments = split_path(path);
  Match result;
  for (const PathEntry& entry : paths_) {
    if (entry.segments.size() != segments.size()) continue;
    std::vector<std::string_view> captures;
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      if (is_capture(entry.segments[i])) {
        // A capture needs something to capture.
        matches = !segments[i].empty();
        captures.push_back(segments[i]);
      } else {
        matches = entry.segments[i] == segments[i];
      }
    }
    if (!matches) continue;

    const Route* get = nullptr;
    for (const Route* route : entry.routes) {
      if (route->method == method) return {Match::Kind::Found, route, std::move(captures), {}};
      if (route->method == "GET") get = route;
    }
    if (method == "HEAD" && get != nullptr) return {Match::Kind::Found, get, std::move(captures), {}};
    result.kind = Match::Kind::MethodNotAllowed;
    for (const Route* route : entry.routes) {
      if (!result.allow.empty()) result.allow += ',';
      result.allow += route->method;
      if (route->method == "GET") result.allow += ",HEAD";
    }
    return result;
  }
  return result;
}

}  // namespace orvane::api
