/*
 * Matches a method and path against a fixed route table. The constructor groups routes that share
 * a pattern into PathEntry records in table order and indexes the literal patterns in a hash map.
 * match tries that map first, then scans the entries in order and takes the first pattern that
 * fits. resolve then picks the method within that entry or builds the Allow list.
 */
#include "router.h"

#include <algorithm>
#include <cassert>

namespace orvane::api {
namespace {

// Splits after a leading slash and keeps empty segments: "/a/b/" gives ["a","b",""] and "/" gives
// [""]. A path without a leading slash gives no segments, and since no pattern has zero segments
// it matches nothing.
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

// Only a whole segment in braces counts as a capture; "{}" counts too, with an empty name.
bool is_capture(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
  for (const Route& route : routes_) {
    const std::vector<std::string_view> segments = split_path(route.pattern);
    assert(!segments.empty());
    PathEntry* entry = nullptr;
    // Routes with equal segments share one entry, e.g. GET and DELETE on
    // /api/v1/deployments/{name}; the entry keeps pointers into routes_, which is never resized
    // after this loop.
    for (PathEntry& existing : paths_) {
      if (existing.segments == segments) entry = &existing;
    }
    if (entry == nullptr) entry = &paths_.emplace_back(PathEntry{segments, {}});
    entry->routes.push_back(&route);
  }
  // A literal path is looked up whole, unless an earlier pattern with captures takes it first.
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    const PathEntry& entry = paths_[i];
    if (std::any_of(entry.segments.begin(), entry.segments.end(), is_capture)) continue;
    // An earlier capture pattern that also fits this literal path would win the ordered scan, so
    // indexing the literal would change the result; e.g. "/x/{id}" listed before "/x/new" keeps
    // "/x/new" out of the map.
    const bool shadowed = std::any_of(paths_.begin(), paths_.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const PathEntry& earlier) { return matches(earlier, entry.segments, nullptr); });
    // The key is the pattern text, which for a literal entry is exactly the request path it
    // matches.
    if (!shadowed) literal_paths_.emplace(entry.routes.front()->pattern, &entry);
  }
}

bool Router::matches(const PathEntry& entry, const std::vector<std::string_view>& segments,
                     std::vector<std::string_view>* captures) {
  if (entry.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (is_capture(entry.segments[i])) {
      // A capture needs something to capture.
      if (segments[i].empty()) return false;
      if (captures != nullptr) captures->push_back(segments[i]);
    } else if (entry.segments[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

// An exact method match wins; otherwise HEAD falls back to the entry's last GET route. Failing
// both, the Allow text lists every route's method in table order, with HEAD after each GET.
Router::Match Router::resolve(const PathEntry& entry, std::string_view method, std::vector<std::string_view> captures) {
  const Route* get = nullptr;
  for (const Route* route : entry.routes) {
    if (route->method == method) return {Match::Kind::Found, route, std::move(captures), {}};
    if (route->method == "GET") get = route;
  }
  if (method == "HEAD" && get != nullptr) return {Match::Kind::Found, get, std::move(captures), {}};
  Match result;
  result.kind = Match::Kind::MethodNotAllowed;
  for (const Route* route : entry.routes) {
    if (!result.allow.empty()) result.allow += ',';
    result.allow += route->method;
    if (route->method == "GET") result.allow += ",HEAD";
  }
  return result;
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  // A whole-path lookup that skips the split and the scan for literal patterns.
  if (const auto literal = literal_paths_.find(path); literal != literal_paths_.end()) {
    return resolve(*literal->second, method, {});
  }
  const std::vector<std::string_view> segments = split_path(path);
  for (const PathEntry& entry : paths_) {
    std::vector<std::string_view> captures;
    if (matches(entry, segments, &captures)) return resolve(entry, method, std::move(captures));
  }
  // When no entry fits, the default Match is NotFound.
  return {};
}

}  // namespace orvane::api
