/*
 * Checks that os_error_text gives the system's description followed by "(os error N)", for a raw
 * errno and for error codes of the system and generic categories.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "orvane/core/os_error.h"

namespace orvane::core {
namespace {

TEST(OsErrorText, EndsInTheDescriptionAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(EACCES, std::system_category())), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::connection_refused)), "Connection refused (os error 111)");
}

}  // namespace
}  // namespace orvane::core
