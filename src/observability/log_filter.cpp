/*
 * Parses filter text of comma-separated directives and answers whether an event or a span is
 * enabled. Plain directives (a level, a target, or target=level) go into statics_; among those
 * whose target covers the event's target, the one with the longest target decides. Bracketed
 * directives (target[span{field=value}]=level) go into span_directives_ and enable events inside a
 * matching span, and matching spans themselves. max_level gives the lowest threshold of either
 * list so callers can drop whole levels without a lookup. Malformed text yields no filter, and
 * from_env_value then falls back to a single level.
 */
#include "orvane/observability/log_filter.h"

#include <algorithm>
#include <cctype>

#include "json_text.h"
#include "span_data.h"

namespace orvane::observability {
namespace {

// One past error; "off" parses to this index, so no level reaches it.
constexpr std::uint8_t kOff = 5;

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Case-insensitive match against the fixed names; the index found is the threshold, so "WARN"
// gives 3 and "Off" gives 5.
std::optional<std::uint8_t> parse_threshold(std::string_view text) {
  static constexpr std::string_view kNames[] = {"trace", "debug", "info", "warn", "error", "off"};
  for (std::uint8_t i = 0; i < std::size(kNames); ++i) {
    const std::string_view name = kNames[i];
    if (text.size() == name.size() &&
        std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return i;
    }
  }
  return std::nullopt;
}

// True only for non-empty text made of letters, digits, '_' and the given extra characters.
bool name_chars(std::string_view text, std::string_view extra) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [extra](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || extra.find(c) != std::string_view::npos;
  });
}

// Targets may hold ':', '.' and '-', so "orvane::net" is accepted.
bool valid_target(std::string_view text) { return name_chars(text, ":.-"); }

// Splits at commas outside brackets and braces; none when they do not balance.
std::optional<std::vector<std::string_view>> split_directives(std::string_view text) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  std::size_t start = 0;
  // For "a[s{x=1,y=2}]=debug,info" the inner comma sits at depth 2 and is kept, giving the two
  // pieces "a[s{x=1,y=2}]=debug" and "info".
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    // A closing bracket before any opening one is rejected at once rather than cancelled by a
    // later opening.
    if (depth < 0) return std::nullopt;
    if (c == ',' && depth == 0) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0) return std::nullopt;
  pieces.push_back(text.substr(start));
  return pieces;
}

bool target_covers(std::string_view directive, std::string_view target) {
  // An empty directive target covers every target. Otherwise "orvane" covers "orvane" and
  // "orvane::net" but not "orvanex", because the remainder must start with "::".
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

// Empty or all-blank text gives a filter with no directives, whose max_level is empty, so nothing
// is enabled.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  const auto pieces = split_directives(text);
  if (!pieces) return std::nullopt;
  LogFilter filter;
  for (std::string_view piece : *pieces) {
    piece = trim(piece);
    if (piece.empty()) continue;
    Directive directive;
    // A '[' marks a span directive; the text before it is the optional target.
    const std::size_t open = piece.find('[');
    if (open != std::string_view::npos) {
      const std::size_t close = piece.find(']');
      // Only the first ']' is used; text after it must be empty or "=level".
      if (close == std::string_view::npos || close < open) return std::nullopt;
      directive.target = std::string(piece.substr(0, open));
      if (!directive.target.empty() && !valid_target(directive.target)) return std::nullopt;
      std::string_view inside = piece.substr(open + 1, close - open - 1);
      const std::string_view rest = piece.substr(close + 1);
      if (rest.empty()) {
        // With no "=level" after the bracket the threshold is 0, so every level from trace upward
        // matches.
        directive.threshold = 0;
      } else {
        // Anything after ']' other than '=' and a level name, as in "s]debug", rejects the whole
        // filter.
        const auto threshold = rest.starts_with('=') ? parse_threshold(rest.substr(1)) : std::nullopt;
        if (!threshold) return std::nullopt;
        directive.threshold = *threshold;
      }
      const std::size_t brace = inside.find('{');
      // With no brace, substr up to npos makes the whole inside the span name.
      const std::string_view span_name = inside.substr(0, brace);
      if (!span_name.empty()) {
        if (!valid_target(span_name)) return std::nullopt;
        directive.span = std::string(span_name);
      }
      if (brace != std::string_view::npos) {
        if (!inside.ends_with('}')) return std::nullopt;
        // Drops the braces: for inside "s{a=1}" the brace is at 1, the size 6, so the list is the
        // 3 characters "a=1".
        const std::string_view list = inside.substr(brace + 1, inside.size() - brace - 2);
        // Using <= parses the text after a trailing comma, so "{a=1,}" and "{}" yield an empty
        // name and are rejected by name_chars.
        for (std::size_t start = 0; start <= list.size();) {
          std::size_t end = list.find(',', start);
          if (end == std::string_view::npos) end = list.size();
          const std::string_view field = trim(list.substr(start, end - start));
          const std::size_t eq = field.find('=');
          const std::string_view name = trim(field.substr(0, eq));
          if (!name_chars(name, ".")) return std::nullopt;
          std::optional<std::string> value;
          if (eq != std::string_view::npos) {
            const std::string_view v = trim(field.substr(eq + 1));
            // A value must be non-empty and free of '=' and bracket or brace characters.
            if (v.empty() || v.find_first_of("=[]{}") != std::string_view::npos) return std::nullopt;
            value = std::string(v);
          }
          directive.fields.emplace_back(std::string(name), std::move(value));
          start = end + 1;
        }
      }
      // A bracket with neither a span name nor any field, such as "x[]", is rejected.
      if (!directive.span && directive.fields.empty()) return std::nullopt;
      filter.span_directives_.push_back(std::move(directive));
      continue;
    }
    // A bare word that is a level name is taken as a level for all targets before being tried as a
    // target, so "info" never names a target.
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (const auto threshold = parse_threshold(piece)) {
        directive.threshold = *threshold;
      } else if (valid_target(piece)) {
        directive.target = std::string(piece);
      } else {
        return std::nullopt;
      }
    } else {
      const std::string_view target = trim(piece.substr(0, eq));
      const auto threshold = parse_threshold(trim(piece.substr(eq + 1)));
      if (!valid_target(target) || !threshold) return std::nullopt;
      directive.target = std::string(target);
      directive.threshold = *threshold;
    }
    filter.statics_.push_back(std::move(directive));
  }
  return filter;
}

// One directive with an empty target, which covers every target.
LogFilter LogFilter::for_level(LogLevel level) {
  LogFilter filter;
  Directive directive;
  directive.threshold = static_cast<std::uint8_t>(level);
  filter.statics_.push_back(std::move(directive));
  return filter;
}

LogFilter LogFilter::from_env_value(const char* value, LogLevel fallback) {
  // A null value, invalid UTF-8 or text that does not parse all fall back to the single given
  // level.
  if (value != nullptr && valid_utf8(value)) {
    if (auto filter = parse(value)) return std::move(*filter);
  }
  return for_level(fallback);
}

// With "info,orvane::net=trace", target "orvane::net::tcp" picks the second directive and debug
// passes, while "other" picks the first and debug fails. Using >= lets a later directive win on
// equal length, and no covering directive disables the event.
bool LogFilter::statics_enabled(LogLevel level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& directive : statics_) {
    if (target_covers(directive.target, target) &&
        (best == nullptr || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  return best != nullptr && static_cast<std::uint8_t>(level) >= best->threshold;
}

// Every wanted field must appear on the span; a wanted field with no value matches any value, and
// values are compared as text through field_text.
bool LogFilter::Directive::matches_span(std::string_view span_name, std::string_view span_target,
                                       const OwnedFields& span_fields) const {
  if (span && *span != span_name) return false;
  if (!target_covers(target, span_target)) return false;
  return std::all_of(fields.begin(), fields.end(), [&](const auto& want) {
    return std::any_of(span_fields.begin(), span_fields.end(), [&](const auto& have) {
      return have.first == want.first && (!want.second || field_text(have.second) == *want.second);
    });
  });
}

bool LogFilter::scope_enabled(LogLevel level, const SpanData* scope) const {
  if (span_directives_.empty()) return false;
  // Walks outward from the scope through logged_scope; each span's fields are copied once and
  // tried against every directive.
  for (const SpanData* span = logged_scope(scope); span != nullptr; span = logged_scope(span->parent.get())) {
    const OwnedFields fields = span->fields_copy();
    for (const Directive& directive : span_directives_) {
      if (static_cast<std::uint8_t>(level) >= directive.threshold &&
          directive.matches_span(span->name, span->target, fields)) {
        return true;
      }
    }
  }
  return false;
}

// With no span context known, any span directive whose threshold admits the level makes this true,
// since a matching span may be entered; enabled_in narrows that to the actual scope.
bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  if (statics_enabled(level, target)) return true;
  return std::any_of(span_directives_.begin(), span_directives_.end(), [level](const Directive& directive) {
    return static_cast<std::uint8_t>(level) >= directive.threshold;
  });
}

bool LogFilter::enabled_in(LogLevel level, std::string_view target, const SpanData* scope) const {
  return statics_enabled(level, target) || scope_enabled(level, scope);
}

bool LogFilter::span_enabled(LogLevel level, std::string_view target, std::string_view name, Fields fields,
                             const SpanData* parent) const {
  // A span is built when events at its level and target are enabled in its parent's scope, or when
  // it matches a span directive itself.
  if (enabled_in(level, target, parent)) return true;
  if (span_directives_.empty()) return false;
  OwnedFields owned;
  for (const Field& field : fields) owned.emplace_back(std::string(field.name), field.value);
  return std::any_of(span_directives_.begin(), span_directives_.end(), [&](const Directive& directive) {
    // Here the span's level is not compared with the threshold; only a threshold of off excludes
    // the directive. The span's own fields are converted to owned form for matching.
    return directive.threshold != kOff && directive.matches_span(name, target, owned);
  });
}

// The lowest threshold across both lists: "warn,orvane=debug" gives 1, debug. Only off directives,
// or none at all, give an empty result.
std::optional<LogLevel> LogFilter::max_level() const {
  std::uint8_t lowest = kOff;
  for (const Directive& directive : statics_) lowest = std::min(lowest, directive.threshold);
  for (const Directive& directive : span_directives_) lowest = std::min(lowest, directive.threshold);
  if (lowest == kOff) return std::nullopt;
  return static_cast<LogLevel>(lowest);
}

}  // namespace orvane::observability
