/*
 * Expands a Dockerfile word with one Resolver walking the text through a single shared position.
 * words() handles escapes and single quotes itself, hands double-quoted runs to double_quoted()
 * and each "$" to reference(), which passes "${" on to braced(). braced() reads an operator's word
 * by calling words('}') again, so a default can hold quotes and references of its own. Each
 * failure throws BuildError VariableExpansion quoting the whole text.
 */
#include "variables.h"

#include <fmt/format.h>

#include "orvane/builder/build_error.h"

namespace orvane::builder {
namespace {

// A name starts with an ASCII letter or underscore, so "$1" is no reference.
bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

class Resolver {
 public:
  Resolver(std::string_view text, char escape, const VariableLookup& lookup, WhenUnset unset)
      : text_(text), escape_(escape), lookup_(lookup), unset_(unset) {}

  // Up to the end, or up to an unquoted `stop` (which is consumed) when one is given.
  std::string words(char stop = 0) {
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (stop != 0 && c == stop) {
        ++pos_;
        return out;
      }
      // The escape makes the next byte literal, the escape itself included; a trailing escape
      // stays as it is. With escape '\\', "a\\$b" gives "a$b".
      if (c == escape_) {
        ++pos_;
        if (pos_ < text_.size()) {
          out += text_[pos_++];
        } else {
          out += c;
        }
      } else if (c == '\'') {
        // Everything up to the next single quote is kept as written, escapes and "$" included.
        ++pos_;
        const std::size_t end = text_.find('\'', pos_);
        if (end == std::string_view::npos) fail("unclosed single quote");
        out += text_.substr(pos_, end - pos_);
        pos_ = end + 1;
      } else if (c == '"') {
        ++pos_;
        out += double_quoted();
      } else if (c == '$') {
        out += reference();
      } else {
        out += c;
        ++pos_;
      }
    }
    if (stop != 0) fail("missing '}'");
    return out;
  }

 private:
  [[noreturn]] void fail(std::string_view what) const {
    throw BuildError(BuildError::Kind::VariableExpansion, fmt::format("{} in: {}", what, text_));
  }

  std::string double_quoted() {
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Inside double quotes the escape drops itself only before '"', '$' or another escape;
      // before any other byte both bytes stay, so "\\n" stays two bytes.
      if (c == escape_ && pos_ + 1 < text_.size() &&
          (text_[pos_ + 1] == '"' || text_[pos_ + 1] == '$' || text_[pos_ + 1] == escape_)) {
        out += text_[pos_ + 1];
        pos_ += 2;
      } else if (c == '$') {
        out += reference();
      } else {
        out += c;
        ++pos_;
      }
    }
    fail("unclosed double quote");
  }

  // At a "$".
  std::string reference() {
    const std::size_t start = pos_++;
    if (pos_ < text_.size() && text_[pos_] == '{') {
      ++pos_;
      return braced(start);
    }
    // A "$" with no name start after it stays literal, as in "$5" or a trailing "$".
    if (pos_ >= text_.size() || !name_start(text_[pos_])) return "$";
    const std::size_t name_begin = pos_;
    while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
    const std::string_view name = text_.substr(name_begin, pos_ - name_begin);
    if (std::optional<std::string> value = lookup_(name)) return std::move(*value);
    return unset_ == WhenUnset::KeepReference ? std::string(text_.substr(start, pos_ - start)) : std::string();
  }

  // After "${".
  std::string braced(std::size_t start) {
    const std::size_t name_begin = pos_;
    while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
    const std::string_view name = text_.substr(name_begin, pos_ - name_begin);
    if (pos_ >= text_.size()) fail("missing '}'");
    // A name that is empty or starts with a digit, as in "${}" or "${1}", is refused rather than
    // kept.
    if (name.empty() || !name_start(name.front())) fail("bad substitution");
    const std::optional<std::string> value = lookup_(name);
    if (text_[pos_] == '}') {
      ++pos_;
      if (value) return *value;
      return unset_ == WhenUnset::KeepReference ? std::string(text_.substr(start, pos_ - start)) : std::string();
    }
    const bool colon = text_[pos_] == ':';
    if (colon) ++pos_;
    if (pos_ >= text_.size()) fail("missing '}'");
    const char op = text_[pos_++];
    if (op != '-' && op != '+' && op != '?') fail("bad substitution");
    // The word is read even when it goes unused, so the position lands past the closing '}'; a '}'
    // inside quotes does not close it.
    const std::string word = words('}');
    // With a colon an empty value counts as unset.
    const bool set = value && !(colon && value->empty());
    // With NAME set to "", ${NAME-x} gives "" and ${NAME:-x} gives "x"; ${NAME+y} gives "y" and
    // ${NAME:+y} gives "".
    switch (op) {
      case '-': return set ? *value : word;
      case '+': return set ? word : std::string();
      default:
        if (!set) {
          throw BuildError(BuildError::Kind::VariableExpansion,
                           fmt::format("{}: {}", name, word.empty() ? "is not set" : word));
        }
        return *value;
    }
  }

  std::string_view text_;
  char escape_;
  const VariableLookup& lookup_;
  WhenUnset unset_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string resolve_word(std::string_view text, char escape, const VariableLookup& lookup, WhenUnset unset) {
  return Resolver(text, escape, lookup, unset).words();
}

}  // namespace orvane::builder
