/*
 * Turns Dockerfile text into its instructions, in file order. read_dockerfile splits the text into
 * physical lines and reads the leading parser directives to choose the escape character. It then
 * skips blank and comment lines and joins continued lines into one instruction, which keeps the
 * number of its first line. read_instruction matches the upper-cased keyword and hands the
 * argument to that keyword's reader, along with the escape character where quotes matter.
 * Malformed input goes through fail, which throws a BuildError carrying that line.
 */
#include "dockerfile_reader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>

#include "ascii_text.h"
#include "orvane/builder/build_error.h"
#include "orvane/spec/json_reader.h"
#include "orvane/spec/read_error.h"

namespace orvane::builder {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Drops one '\r' before each '\n', so CRLF text reads like LF text. Blank lines in the middle
// stay, but a final newline adds none: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> physical_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct Directive {
  std::string name;  // lower case
  std::string value;
};

// "# name=value" with a known name; anything else ends the directives.
std::optional<Directive> directive_of(std::string_view line) {
  std::string_view s = trim_left(line);
  if (s.empty() || s.front() != '#') return std::nullopt;
  s = trim_left(s.substr(1));
  std::size_t n = 0;
  while (n < s.size() && (is_alpha(s[n]) || (n > 0 && is_digit(s[n])))) ++n;
  if (n == 0) return std::nullopt;
  Directive d{ascii_lower(s.substr(0, n)), ""};
  s = trim_left(s.substr(n));
  if (s.empty() || s.front() != '=') return std::nullopt;
  // The value is trimmed on both sides, so "# escape = ` " yields "`".
  d.value = std::string(trim_right(trim_left(s.substr(1))));
  if (d.name != "escape" && d.name != "syntax" && d.name != "check") return std::nullopt;
  return d;
}

[[noreturn]] void fail(std::size_t line, std::string_view message) {
  throw BuildError::dockerfile_parse(message, line);
}

// "<<WORD" or "<<-WORD" at the start of a word; "<<<" is a here-string of the shell.
bool has_heredoc(std::string_view text) {
  // The bound leaves a character after "<<" to inspect, and "<<" must begin the text or follow a
  // blank, so "a<<B" does not count. For "cat <<-EOF", j steps past '-' to 'E' and the result is
  // true. In "<<<" the third '<' is no letter or quote, and the pair from the second '<' follows a
  // non-blank, so nothing is found.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '<' || text[i + 1] != '<' || (i > 0 && !is_blank(text[i - 1]))) continue;
    std::size_t j = i + 2;
    if (text[j] == '-') ++j;
    if (j < text.size() && (is_alpha(text[j]) || text[j] == '_' || text[j] == '"' || text[j] == '\'')) return true;
  }
  return false;
}

struct Flagged {
  std::vector<ReadFlag> flags;
  std::string_view rest;
};

Flagged read_flags(std::string_view argument, std::size_t line) {
  Flagged out;
  std::string_view s = trim_left(argument);
  // Consumes leading words that start with "--", each ending at the first blank. "--from=build a
  // b" yields flag from with value "build" and rest "a b", while "--chown" alone has no value. A
  // bare "--" or "--=x" has an empty name and fails.
  while (s.size() >= 2 && s[0] == '-' && s[1] == '-') {
    std::size_t end = 0;
    while (end < s.size() && !is_blank(s[end])) ++end;
    const std::string_view word = s.substr(2, end - 2);
    const std::size_t eq = word.find('=');
    ReadFlag flag{std::string(word.substr(0, eq)), std::nullopt};
    if (eq != std::string_view::npos) flag.value = std::string(word.substr(eq + 1));
    if (flag.name.empty()) fail(line, fmt::format("invalid flag '{}'", s.substr(0, end)));
    out.flags.push_back(std::move(flag));
    s = trim_left(s.substr(end));
  }
  out.rest = s;
  return out;
}

// Ignores quotes, unlike split_quoted_words.
std::vector<std::string_view> blank_separated(std::string_view s) {
  std::vector<std::string_view> words;
  s = trim_left(s);
  while (!s.empty()) {
    std::size_t end = 0;
    while (end < s.size() && !is_blank(s[end])) ++end;
    words.push_back(s.substr(0, end));
    s = trim_left(s.substr(end));
  }
  return words;
}

// Where `wanted` stands first outside quotes and escapes.
std::size_t find_unquoted(std::string_view word, char wanted, char escape) {
  // The escape character skips the one after it except inside single quotes, and inside quotes
  // only the matching closing quote counts. For a"b=c"=d and '=', the '=' at 3 is quoted, so the
  // result is 6.
  char quote = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (c == escape && quote != '\'') {
      ++i;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == wanted) {
      return i;
    }
  }
  return std::string_view::npos;
}

// A word of a JSON form in the quoting of the shell form, so that resolving it gives it back.
std::string as_written(std::string_view word, char escape) {
  std::string out;
  for (const char c : word) {
    if (c == escape || c == '"' || c == '\'') out += escape;
    out += c;
  }
  return out;
}

bool is_stage_name(std::string_view name) {
  if (name.empty() || !is_alpha(name.front())) return false;
  for (const char c : name) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

FromLine read_from(std::string_view argument, std::size_t line) {
  Flagged flagged = read_flags(argument, line);
  const std::vector<std::string_view> words = blank_separated(flagged.rest);
  FromLine from{std::move(flagged.flags), "", std::nullopt};
  // One word is the image. Three words need "AS" in the middle in any case, so "FROM img as build"
  // works, and any other count fails, such as "FROM a b".
  if (words.size() == 1) {
    from.image = std::string(words[0]);
  } else if (words.size() == 3 && ascii_upper(words[1]) == "AS") {
    if (!is_stage_name(words[2])) {
      fail(line, fmt::format("invalid name for build stage: '{}': a name starts with a letter and holds only "
                             "letters, digits, '-', '_' and '.'",
                             words[2]));
    }
    from.image = std::string(words[0]);
    from.stage_name = std::string(words[2]);
  } else {
    fail(line, "FROM requires either one or three arguments");
  }
  return from;
}

std::vector<std::string> quoted_words(std::string_view text, char escape, std::size_t line) {
  std::optional<std::vector<std::string>> words = split_quoted_words(text, escape);
  if (!words) fail(line, "unterminated quote");
  return std::move(*words);
}

ArgLine read_arg(std::string_view argument, char escape, std::size_t line) {
  const std::vector<std::string> words = quoted_words(argument, escape, line);
  // "ARG A=1 B=2" fails here. The name is everything before the first '=', quoted or not, and the
  // value keeps its quotes.
  if (words.size() != 1) fail(line, "ARG requires exactly one argument");
  const std::string& word = words.front();
  const std::size_t eq = word.find('=');
  ArgLine arg{word.substr(0, eq), std::nullopt};
  if (eq != std::string::npos) arg.value = word.substr(eq + 1);
  if (arg.name.empty()) fail(line, "ARG names can not be blank");
  return arg;
}

PairsLine read_pairs(std::string_view keyword, std::string_view argument, char escape, std::size_t line) {
  const std::vector<std::string> words = quoted_words(argument, escape, line);
  PairsLine out;
  // words.front() exists because read_instruction passes only an argument that starts with a
  // non-blank. Without an unquoted '=' in that word the older form applies: "ENV PATH /a b" gives
  // PATH and "/a b".
  if (find_unquoted(words.front(), '=', escape) == std::string::npos) {
    // The older form: one name, then everything after it is the value.
    const std::string_view value = trim_left(trim_left(argument).substr(words.front().size()));
    if (value.empty()) fail(line, fmt::format("{} must have two arguments", keyword));
    out.pairs.emplace_back(words.front(), std::string(value));
    return out;
  }
  // Every word needs an unquoted '=': "ENV A=1 B" fails on B, and "ENV =1" fails for the blank
  // name. A repeated name adds a second pair.
  for (const std::string& word : words) {
    const std::size_t eq = find_unquoted(word, '=', escape);
    if (eq == std::string::npos) {
      fail(line, fmt::format("Syntax error - can't find = in \"{}\". Must be of the form: name=value", word));
    }
    if (eq == 0) fail(line, fmt::format("{} names can not be blank", keyword));
    out.pairs.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }
  return out;
}

CopyLine read_copy(std::string_view argument, char escape, std::size_t line) {
  Flagged flagged = read_flags(argument, line);
  CopyLine copy{std::move(flagged.flags), {}, ""};
  std::vector<std::string> words;
  // A JSON array of strings such as ["a b", "/dst/"] goes word by word through as_written;
  // anything else is split as quoted words. The last word is the destination: one word gives no
  // sources, and flags alone leave both empty.
  if (std::optional<std::vector<std::string>> json = read_json_strings(flagged.rest)) {
    for (const std::string& word : *json) words.push_back(as_written(word, escape));
  } else {
    words = quoted_words(flagged.rest, escape, line);
  }
  if (!words.empty()) {
    copy.destination = std::move(words.back());
    words.pop_back();
    copy.sources = std::move(words);
  }
  return copy;
}

CommandLine read_command(std::string_view argument) {
  // Invalid JSON, or an array holding a non-string, falls back to the shell form with the text
  // unchanged.
  if (std::optional<std::vector<std::string>> json = read_json_strings(argument)) return {ExecForm{std::move(*json)}};
  return {ShellForm{std::string(argument)}};
}

// An unlisted keyword without an argument is no error and becomes an OtherLine with an empty
// argument.
bool needs_argument(std::string_view keyword) {
  static constexpr std::string_view kKnown[] = {
      "FROM",    "RUN",  "CMD",    "ENTRYPOINT", "COPY",  "ADD",        "ENV",         "LABEL",      "ARG",
      "WORKDIR", "USER", "EXPOSE", "VOLUME",     "SHELL", "STOPSIGNAL", "HEALTHCHECK", "MAINTAINER", "ONBUILD"};
  for (const std::string_view known : kKnown) {
    if (keyword == known) return true;
  }
  return false;
}

ReadInstruction read_instruction(std::string_view text, std::size_t line, char escape) {
  std::size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  // Comparisons use the upper-cased copy, so "run" reads as RUN while the keyword keeps its
  // written case.
  ReadInstruction in{std::string(text.substr(0, end)), line, OtherLine{}};
  const std::string keyword = ascii_upper(in.keyword);
  const std::string_view argument = trim_left(text.substr(end));
  if (argument.empty()) {
    if (needs_argument(keyword)) fail(line, fmt::format("{} requires at least one argument", keyword));
    return in;
  }
  if ((keyword == "RUN" || keyword == "COPY" || keyword == "ADD") && has_heredoc(argument)) {
    fail(line, "heredocs (<<WORD) are not supported; put the text in a file of the build context and COPY it");
  }
  if (keyword == "FROM") {
    in.form = read_from(argument, line);
  } else if (keyword == "ARG") {
    in.form = read_arg(argument, escape, line);
  } else if (keyword == "ENV" || keyword == "LABEL") {
    in.form = read_pairs(keyword, argument, escape, line);
  } else if (keyword == "RUN" || keyword == "CMD" || keyword == "ENTRYPOINT") {
    in.form = read_command(argument);
  } else if (keyword == "COPY" || keyword == "ADD") {
    in.form = read_copy(argument, escape, line);
  } else {
    in.form = OtherLine{std::string(argument)};
  }
  return in;
}

}  // namespace

// A read error, a non-array or any non-string element gives nothing. "[]" gives an empty list,
// which read_command takes as an exec form with no words.
std::optional<std::vector<std::string>> read_json_strings(std::string_view text) {
  nlohmann::ordered_json value;
  try {
    value = spec::read_json_value(text);
  } catch (const spec::ReadError&) {
    return std::nullopt;
  }
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> words;
  for (const nlohmann::ordered_json& word : value) {
    if (!word.is_string()) return std::nullopt;
    words.push_back(word.get<std::string>());
  }
  return words;
}

std::optional<std::vector<std::string>> split_quoted_words(std::string_view text, char escape) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == 0 && is_blank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    word += c;
    if (c == escape && quote != '\'') {
      if (i + 1 < text.size()) word += text[++i];
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
  }
  if (quote != 0) return std::nullopt;
  if (in_word) words.push_back(std::move(word));
  return words;
}

ReadDockerfile read_dockerfile(std::string_view text) {
  const std::vector<std::string_view> lines = physical_lines(text);
  ReadDockerfile out;
  std::size_t i = 0;
  bool escape_seen = false;
  // Directives count only at the top. The first line that is not one, a blank line included, ends
  // the loop with i at the first line of the body.
  for (; i < lines.size(); ++i) {
    const std::optional<Directive> directive = directive_of(lines[i]);
    if (!directive) break;
    if (directive->name != "escape") continue;
    if (escape_seen) fail(i + 1, "only one escape parser directive can be used");
    // Only a single backslash or backtick passes, so front() is the whole value.
    if (directive->value != "\\" && directive->value != "`") {
      fail(i + 1, fmt::format("invalid escape token '{}' does not match ` or \\", directive->value));
    }
    escape_seen = true;
    out.escape = directive->value.front();
  }
  // Only a line whose first non-blank character is '#' is a comment; a '#' later in a line is
  // text.
  const auto skippable = [&](std::size_t at) {
    const std::string_view s = trim_left(lines[at]);
    return s.empty() || s.front() == '#';
  };
  while (i < lines.size()) {
    if (skippable(i)) {
      ++i;
      continue;
    }
    const std::size_t first_line = i + 1;
    std::string joined;
    std::string_view piece = trim_left(lines[i]);
    while (true) {
      const std::string_view body = trim_right(piece);
      ++i;
      // A line continues when its last non-blank character is the escape; with escape '`', a
      // trailing backslash is plain text. Only the first line is left-trimmed, so "RUN a \" then "
      // b" joins to "RUN a   b".
      if (body.empty() || body.back() != out.escape) {
        joined += body;
        break;
      }
      // A continuation: comment and empty lines between the parts are left out.
      joined += body.substr(0, body.size() - 1);
      while (i < lines.size() && skippable(i)) ++i;
      // An escape on the last line just ends the instruction, without the escape.
      if (i == lines.size()) break;
      piece = lines[i];
    }
    out.instructions.push_back(read_instruction(trim_right(joined), first_line, out.escape));
  }
  return out;
}

}  // namespace orvane::builder
