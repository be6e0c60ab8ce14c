/*
 * Decides which context paths a .dockerignore excludes. IgnoreRules::parse keeps each non-comment
 * line as a normalized pattern, with a leading '!' turned into the exception flag. ignored matches
 * every rule in order against the path and each of its parent directories with glob_match, where
 * '*', '?' and classes stop at '/' and only "**" crosses it.
 */
#include "dockerignore.h"

#include <filesystem>

#include "ascii_text.h"

namespace orvane::builder {
namespace {

// At the '[' of a class: whether `c` is in it, and where the class ends; npos when unclosed.
std::size_t match_class(std::string_view p, char c, bool& matched) {
  // A ']' right after "[" or "[^" is a member because of first. "[a-c]" with 'b' ends at i 4 and
  // returns 5; a '-' just before ']' is literal.
  std::size_t i = 1;
  const bool negated = i < p.size() && (p[i] == '^' || p[i] == '!');
  if (negated) ++i;
  bool in = false;
  for (bool first = true; i < p.size() && (first || p[i] != ']'); first = false) {
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
    char hi = lo;
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = p[i + 2];
      if (hi == '\\' && i + 3 < p.size()) hi = p[++i + 2];
      i += 2;
    }
    in = in || (c >= lo && c <= hi);
    ++i;
  }
  // glob_match treats an unclosed class as no match.
  if (i >= p.size()) return std::string_view::npos;
  matched = in != negated;
  return i + 1;
}

bool glob_match(std::string_view p, std::string_view s) {
  while (!p.empty()) {
    const char c = p.front();
    if (c == '*') {
      if (p.size() > 1 && p[1] == '*') {
        std::size_t n = 2;
        while (n < p.size() && p[n] == '*') ++n;
        const bool whole_dirs = n < p.size() && p[n] == '/';
        const std::string_view rest = p.substr(whole_dirs ? n + 1 : n);
        if (rest.empty()) return true;
        // "**/" stands for no directory or any number of them; a bare "**" for anything.
        for (std::size_t i = 0; i <= s.size(); ++i) {
          if ((!whole_dirs || i == 0 || s[i - 1] == '/') && glob_match(rest, s.substr(i))) return true;
        }
        return false;
      }
      // "*.txt" matches "a.txt" but not "d/a.txt".
      for (std::size_t i = 0;; ++i) {
        if (glob_match(p.substr(1), s.substr(i))) return true;
        if (i == s.size() || s[i] == '/') return false;
      }
    }
    if (s.empty()) return false;
    if (c == '?') {
      if (s.front() == '/') return false;
      p.remove_prefix(1);
    } else if (c == '[') {
      bool matched = false;
      const std::size_t end = match_class(p, s.front(), matched);
      if (end == std::string_view::npos || !matched || s.front() == '/') return false;
      p.remove_prefix(end);
    } else {
      char literal = c;
      if (c == '\\' && p.size() > 1) {
        literal = p[1];
        p.remove_prefix(1);
      }
      if (s.front() != literal) return false;
      p.remove_prefix(1);
    }
    s.remove_prefix(1);
  }
  return s.empty();
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    Rule rule;
    if (line.front() == '!') {
      rule.exception = true;
      line = trim(line.substr(1));
    }
    // "./a/../b/" normalizes to "b/" and loses its trailing slash below, becoming "b".
    std::string pattern = std::filesystem::path(line).lexically_normal().generic_string();
    while (pattern.size() > 1 && pattern.front() == '/') pattern.erase(0, 1);
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    if (pattern.empty()) continue;
    rule.pattern = std::move(pattern);
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

bool IgnoreRules::ignored(std::string_view path) const {
  bool ignored = false;
  for (const Rule& rule : rules_) {
    // The path itself or any directory above it.
    bool matches = glob_match(rule.pattern, path);
    for (std::size_t slash = path.find('/'); !matches && slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      matches = glob_match(rule.pattern, path.substr(0, slash));
    }
    // "*.md" then "!README.md" leaves README.md included, as the later rule overrides.
    if (matches) ignored = !rule.exception;
  }
  return ignored;
}

}  // namespace orvane::builder
