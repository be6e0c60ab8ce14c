/*
 * Checks trim_white_space against byte strings paired with their expected results: White_Space
 * characters go from both ends, while anything else, including inner spaces, stays.
 */
#include "orvane/core/utf8.h"

#include <gtest/gtest.h>

namespace orvane::core {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xC2\x85"
       "a b\xC2\xA0",
       "a b"},
      {"\xE2\x80\xA8\xE3\x80\x80key\xE2\x80\x8A\xE1\x9A\x80", "key"},
      {"\xE2\x80\x8B"
       "zw",
       "\xE2\x80\x8B"
       "zw"},  // U+200B has no White_Space property
      {"\xEF\xBF\xBD ", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace orvane::core
