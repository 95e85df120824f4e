/*
 * Feeds open_url_in_browser addresses that it must refuse with a reason and without a shell code.
 */
#include "platform/open_url.h"

#include <gtest/gtest.h>

namespace vellumo::platform {
namespace {

class RefusedUrlTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedUrlTest, OnlyWebAddressesAreOpened) {
  auto opened = open_url_in_browser(GetParam());
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().reason.empty());
  EXPECT_FALSE(opened.error().shell_code) << "refused before the system was asked";
}

// The entries with a leading space or hyphen hold a complete https address after it, so they pass
// only if the scheme is matched at the very start of the text.
INSTANTIATE_TEST_SUITE_P(Urls, RefusedUrlTest,
                         ::testing::Values("", "file:///etc/passwd", "javascript:alert(1)",
                                           "ftp://example.com/", "mailto:someone@example.com",
                                           "http://", " https://example.com/",
                                           "-https://example.com/", "C:\\Windows\\notepad.exe"));

}  // namespace
}  // namespace vellumo::platform
