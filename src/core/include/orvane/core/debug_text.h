#pragma once
// Texts in the structured debug form that error, record and log dumps share: quoted texts,
// "Some(...)" or "None" for optional values, "[...]" for lists. Thread-safe.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::core {

// The text in double quotes, with backslashes, quotes and control characters escaped.
std::string quoted(std::string_view text);

// Text from elsewhere (a peer's reply, say) made safe to print on a terminal: control characters
// (C0, DEL and C1) become "\n", "\r", "\t" or "\u{1b}", and bytes that are not UTF-8 U+FFFD.
std::string printable(std::string_view text);

// "Some(" and the value's text, then ")"; "None" when it is absent.
template <class T, class TextOf>
std::string optional_debug_text(const std::optional<T>& value, TextOf text_of) {
  return value ? "Some(" + std::string(text_of(*value)) + ")" : std::string("None");
}

// "[" and the items' texts separated by ", ", then "]".
template <class Items, class TextOf>
std::string list_debug_text(const Items& items, TextOf text_of) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ", ";
    out += text_of(item);
  }
  return out + "]";
}

namespace debug_text_detail {
inline std::string scalar(std::string_view text) { return quoted(text); }
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string scalar(T value) {
  return std::to_string(value);
}
}  // namespace debug_text_detail

// The same for texts (quoted) and whole numbers (in decimal).
template <class T>
std::string optional_debug_text(const std::optional<T>& value) {
  return optional_debug_text(value, [](const T& v) { return debug_text_detail::scalar(v); });
}
template <class Items>
std::string list_debug_text(const Items& items) {
  return list_debug_text(items, [](const auto& item) { return debug_text_detail::scalar(item); });
}

}  // namespace orvane::core
