#pragma once
// The rules of a build context's .dockerignore file: one pattern a line ('*', '?', "[...]",
// "**" for any number of directories), '#' comments, "!" for an exception; the last rule that
// matches a path or one of its parent directories decides. Immutable once read.

#include <string>
#include <string_view>
#include <vector>

namespace orvane::builder {

class IgnoreRules {
 public:
  static IgnoreRules parse(std::string_view text);
  // `path` is relative to the context, '/'-separated, without "." or ".." parts.
  bool ignored(std::string_view path) const;

 private:
  struct Rule {
    std::string pattern;
    bool exception = false;
  };
  std::vector<Rule> rules_;
};

}  // namespace orvane::builder
