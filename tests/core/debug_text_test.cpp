/*
 * Checks two kinds of debug text: optional_debug_text and list_debug_text wrap values in a
 * Some(...)/None or [a, b] form with strings quoted and escaped, while printable escapes control
 * characters and bad bytes so that text shown on a terminal cannot act on it.
 */
#include "orvane/core/debug_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvane::core {
namespace {

TEST(DebugText, OptionalsAndLists) {
  EXPECT_EQ(optional_debug_text(std::optional<std::string>("a\"b")), "Some(\"a\\\"b\")");
  EXPECT_EQ(optional_debug_text(std::optional<std::string>()), "None");
  // A uint8_t is shown as the number 70, not as a character.
  EXPECT_EQ(optional_debug_text(std::optional<std::uint8_t>(70)), "Some(70)");
  // A formatter passed as the second argument replaces the default rendering of the contained
  // value, so 1.5 shows as "x".
  EXPECT_EQ(optional_debug_text(std::optional<double>(1.5), [](double) { return "x"; }), "Some(x)");
  EXPECT_EQ(list_debug_text(std::vector<std::string>{"sh", "-c", "a\nb"}), "[\"sh\", \"-c\", \"a\\nb\"]");
  EXPECT_EQ(list_debug_text(std::vector<std::string>{}), "[]");
  EXPECT_EQ(list_debug_text(std::vector<std::uint32_t>{1, 2}), "[1, 2]");
}

TEST(DebugText, PrintableTextCannotDriveATerminal) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"node-1 10.0.0.1", "node-1 10.0.0.1"},
      {"a\nb\tc\r", "a\\nb\\tc\\r"},
      {"\x1b[2J\x07\x7f", "\\u{1b}[2J\\u{7}\\u{7f}"},
      {"\xc2\x9b"
       "31m \xc2\xa0\xc3\xa9",
       "\\u{9b}31m \xc2\xa0\xc3\xa9"},  // C1 escaped, the rest kept
      {"\xff\xc2", "\xef\xbf\xbd\xef\xbf\xbd"},
      {std::string_view("a\0b", 3), "a\\u{0}b"},
      {"back\\slash \"q\"", "back\\slash \"q\""},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace orvane::core
