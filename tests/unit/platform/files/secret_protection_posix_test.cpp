/*
 * Checks what protect_secret leaves on disk on POSIX, and that a spoiled key file is rejected.
 * Each test calls protect_secret first, because that call creates the key folder and the key file
 * which the test then inspects or damages. The parameterised suite seals a secret under a good
 * key, lets one case spoil the key file, and then expects both directions to fail.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/secret_protection.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;

class SecretProtectionPosixTest : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path key_dir() const { return local_app_data() / "keys"; }
  fs::path key_file() const { return key_dir() / "secret.key"; }
};

// lstat does not follow a symbolic link, so a link would show its own mode and not its target's.
// The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(SecretProtectionPosixTest, TheKeyIs32BytesIn0600FileInA0700Folder) {
  ASSERT_TRUE(protect_secret("x", key_dir()));
  EXPECT_EQ(mode_of(key_dir()), 0700u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
}

TEST_F(SecretProtectionPosixTest, AnotherKeyFolderCannotUnprotect) {
  auto sealed = protect_secret("sk-secret", key_dir());
  ASSERT_TRUE(sealed) << sealed.error();
  const auto other = local_app_data() / "other-keys";
  // Sealing anything here gives the second folder a key of its own, so the next check meets a
  // wrong key and the one after it a folder with no key.
  ASSERT_TRUE(protect_secret("y", other));
  EXPECT_FALSE(unprotect_secret(*sealed, other));
  EXPECT_FALSE(unprotect_secret(*sealed, local_app_data() / "no-keys"));
}

// Ways a key file can be unsafe, each applied to a valid key file.
struct UnsafeKeyCase {
  const char* name;
  void (*spoil)(const fs::path& key_file);
  friend void PrintTo(const UnsafeKeyCase& value, std::ostream* out) { *out << value.name; }
};

class UnsafeKeyFileTest : public SecretProtectionPosixTest,
                          public ::testing::WithParamInterface<UnsafeKeyCase> {};

TEST_P(UnsafeKeyFileTest, IsRefusedByProtectAndUnprotect) {
  // The skip is tied to the case by its name, so renaming the case means changing this string too.
  if (std::string(GetParam().name) == "OwnedByAnotherUser" && ::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  auto sealed = protect_secret("sk-secret", key_dir());
  ASSERT_TRUE(sealed) << sealed.error();
  // Spoiling comes after sealing, so the sealed bytes are valid and only the key file can cause
  // the refusal.
  GetParam().spoil(key_file());

  auto opened = unprotect_secret(*sealed, key_dir());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("key file"), std::string::npos) << opened.error();
  auto resealed = protect_secret("sk-secret", key_dir());
  ASSERT_FALSE(resealed);
  EXPECT_NE(resealed.error().find("key file"), std::string::npos) << resealed.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeKeyFileTest,
    ::testing::Values(UnsafeKeyCase{"OwnedByAnotherUser",
                                    [](const fs::path& file) {
                                      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                                    }},
                      UnsafeKeyCase{
                          "ReadableByOthers",
                          [](const fs::path& file) { ASSERT_EQ(::chmod(file.c_str(), 0644), 0); }},
                      UnsafeKeyCase{"SymbolicLink",
                                    [](const fs::path& file) {
                                      // The link leads to the same key with its mode unchanged,
                                      // which leaves the link itself as the only reason to refuse.
                                      const auto real = file.parent_path() / "real.key";
                                      fs::rename(file, real);
                                      fs::create_symlink(real, file);
                                    }}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace vellumo::platform
