// The standard padded codec, as registry credentials use it.
#include "orvane/core/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvane::core {
namespace {

// Covers empty input, one, two and three bytes, which take two, one and no padding characters, and
// bytes outside ASCII including a NUL. Each must decode back to itself.
TEST(Base64, RoundTripsAnyBytes) {
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                  std::string("user:pass"), std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(base64_decode_padded(base64_encode(bytes)), bytes) << bytes;
  }
  EXPECT_EQ(base64_encode("user:pass"), "dXNlcjpwYXNz");
  // Two input bytes make three characters plus one "=".
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
}

TEST(Base64, RefusesNonCanonicalText) {
  // Each text must be refused with std::invalid_argument: padding missing, extra or misplaced,
  // text after the padding, the URL-safe alphabet, a space and a trailing newline.
  for (const char* text : {"Zm8", "Zm8==", "Zm9=", "Zg==x", "Z===", "====", "Zm-v", "Zm_v", "Zm 9v", "Z=8=", "dXNlcjpwYXNz\n"}) {
    EXPECT_THROW(base64_decode_padded(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace orvane::core
