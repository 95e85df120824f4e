/*
 * Round-trips secrets through protect_secret and unprotect_secret, then feeds the latter altered
 * data. The tests never create key_dir() themselves, so the first protect_secret call has to work
 * without that setup.
 */
#include "platform/files/secret_protection.h"

#include <gtest/gtest.h>

#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

class SecretProtectionTest : public vellumo::testing::TempAppDataTest {
 protected:
  std::filesystem::path key_dir() const { return local_app_data() / "Vellumo" / "keys"; }
};

TEST_F(SecretProtectionTest, UnprotectReversesProtectAndTheStoredBytesHideTheSecret) {
  // The last input has a NUL in the middle. Its explicit length of 8 keeps the bytes after the
  // NUL, which a plain C string would lose.
  for (const std::string& plain :
       {std::string("sk-live-0123456789abcdef"), std::string(), std::string("bin\0ary\xff", 8)}) {
    auto sealed = protect_secret(plain, key_dir());
    ASSERT_TRUE(sealed) << sealed.error();
    // Searching for an empty string succeeds at position 0 of any text, so the check would fail
    // for the empty secret.
    if (!plain.empty()) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    auto opened = unprotect_secret(*sealed, key_dir());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(SecretProtectionTest, ProtectingTwiceGivesDifferentBytes) {
  auto first = protect_secret("same secret", key_dir());
  auto second = protect_secret("same secret", key_dir());
  ASSERT_TRUE(first && second);
  // Equal output would reveal that two stored secrets are the same.
  EXPECT_NE(*first, *second);
}

TEST_F(SecretProtectionTest, ForgedOrDamagedDataFailsWithAnErrorText) {
  auto sealed = protect_secret("sk-live-0123456789abcdef", key_dir());
  ASSERT_TRUE(sealed) << sealed.error();
  // A copy is changed because the cut variant below needs the intact bytes.
  std::string flipped = *sealed;
  // The end is authenticated in every format (wine's DPAPI ignores damage to some header fields).
  flipped.back() ^= 0x01;
  const std::pair<const char*, std::string> forgeries[] = {
      {"one bit flipped", flipped},
      {"last byte cut", sealed->substr(0, sealed->size() - 1)},
      {"too short", "short"},
      {"made up", std::string(100, 'A')}};
  for (const auto& [what, forged] : forgeries) {
    SCOPED_TRACE(what);
    auto opened = unprotect_secret(forged, key_dir());
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
  }
}

}  // namespace
}  // namespace vellumo::platform
