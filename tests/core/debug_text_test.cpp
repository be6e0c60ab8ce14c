#include "orvane/core/debug_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvane::core {
namespace {

TEST(DebugText, OptionalsAndLists) {
  EXPECT_EQ(optional_debug_text(std::optional<std::string>("a\"b")), "Some(\"a\\\"b\")");
  EXPECT_EQ(optional_debug_text(std::optional<std::string>()), "None");
  EXPECT_EQ(optional_debug_text(std::optional<std::uint8_t>(70)), "Some(70)");
  EXPECT_EQ(optional_debug_text(std::optional<double>(1.5), [](double) { return "x"; }), "Some(x)");
  EXPECT_EQ(list_debug_text(std::vector<std::string>{"sh", "-c", "a\nb"}), "[\"sh\", \"-c\", \"a\\nb\"]");
  EXPECT_EQ(list_debug_text(std::vector<std::string>{}), "[]");
  EXPECT_EQ(list_debug_text(std::vector<std::uint32_t>{1, 2}), "[1, 2]");
}

}  // namespace
}  // namespace orvane::core
