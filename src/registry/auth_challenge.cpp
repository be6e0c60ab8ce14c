/*
 * Parses an authentication challenge by hand. Each helper consumes its part from the front of a
 * string_view.
 */
#include "auth_challenge.h"

#include <cctype>

namespace orvane::registry {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The HTTP token characters: letters, digits and the listed symbols.
bool is_token_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos; }

void skip_spaces(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

std::string_view take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_token_char(text[n])) ++n;
  const std::string_view token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

}  // namespace

std::optional<AuthChallenge> parse_challenge(std::string_view header) {
  std::string_view text = header;
  skip_spaces(text);
  AuthChallenge challenge;
  challenge.scheme = lower(take_token(text));
  if (challenge.scheme.empty()) return std::nullopt;
  // Reads name=value pairs separated by commas. For `Basic realm="a", Bearer realm="b"` the word
  // Bearer is not followed by '=', so the loop stops with only realm=a.
  for (;;) {
    skip_spaces(text);
    while (!text.empty() && text.front() == ',') {
      text.remove_prefix(1);
      skip_spaces(text);
    }
    const std::string name = lower(take_token(text));
    skip_spaces(text);
    if (name.empty() || text.empty() || text.front() != '=') break;  // the end, or the next challenge
    text.remove_prefix(1);
    skip_spaces(text);
    std::string value;
    if (!text.empty() && text.front() == '"') {
      text.remove_prefix(1);
      while (!text.empty() && text.front() != '"') {
        // A backslash takes the next character literally, so the quoted text a\"b yields a"b. A
        // quote that is never closed makes the value run to the end of the header.
        if (text.front() == '\\' && text.size() > 1) text.remove_prefix(1);
        value += text.front();
        text.remove_prefix(1);
      }
      if (!text.empty()) text.remove_prefix(1);
    } else {
      value = std::string(take_token(text));
    }
    // emplace keeps the first value when a name repeats.
    challenge.params.emplace(name, std::move(value));
  }
  return challenge;
}

}  // namespace orvane::registry
