// minisign's files as Debian's minisign writes them, and the checks of a signature.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>

#include "fakes/update_fixtures.h"

namespace vellumo::update {
namespace {

using testing::update_fixture;

MinisignPublicKey key(const char* name) {
  auto parsed = parse_minisign_public_key(update_fixture(name));
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed.value_or(MinisignPublicKey{});
}

MinisignSignature signature(const std::string& name) {
  auto parsed = parse_minisign_signature(update_fixture(name + ".sig.b64"));
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed.value_or(MinisignSignature{});
}

TEST(Minisign, TheDefaultAndTheLegacyFormVerify) {
  const std::string installer = update_fixture("installer.bin");
  const MinisignSignature prehashed = signature("installer-0.7.35");
  const MinisignSignature legacy = signature("installer-legacy");
  EXPECT_TRUE(prehashed.prehashed);
  EXPECT_FALSE(legacy.prehashed);
  EXPECT_EQ(prehashed.trusted_comment, "version:0.7.35");
  EXPECT_EQ(legacy.trusted_comment, "timestamp:1\tversion:0.7.35");
  EXPECT_TRUE(verify_minisign(key("release.pub.b64"), prehashed, installer));
  EXPECT_TRUE(verify_minisign(key("release.pub.b64"), legacy, installer));
}

TEST(Minisign, AnyChangedByteOfTheFileFails) {
  std::string installer = update_fixture("installer.bin");
  for (const std::size_t at : {std::size_t{0}, installer.size() / 2, installer.size() - 1}) {
    std::string changed = installer;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    for (const char* name : {"installer-0.7.35", "installer-legacy"}) {
      const auto verified = verify_minisign(key("release.pub.b64"), signature(name), changed);
      ASSERT_FALSE(verified) << name << " at " << at;
      EXPECT_EQ(verified.error(), "The update installer does not match its signature");
    }
  }
}

TEST(Minisign, AChangedTrustedCommentFails) {
  MinisignSignature changed = signature("installer-0.7.35");
  changed.trusted_comment = "version:0.7.99";
  const auto verified =
      verify_minisign(key("release.pub.b64"), changed, update_fixture("installer.bin"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(),
            "The update signature's trusted comment was not signed by the updater's key");
}

TEST(Minisign, ASignatureOfAnotherKeyNamesBothKeyIds) {
  const MinisignPublicKey release = key("release.pub.b64");
  const MinisignSignature other = signature("installer-other-key");
  const auto verified = verify_minisign(release, other, update_fixture("installer.bin"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "The update was signed with the key " + key_id_text(other.key_id) +
                                  ", not with the updater's key " + key_id_text(release.key_id));
  // The key id as the key file's own comment line spells it: minisign writes it without
  // leading zeros (the fixtures' keys are made anew for each build).
  const std::string file = [] {
    std::string text;
    std::ifstream in(testing::update_fixture_path("release.pub"));
    std::getline(in, text);
    return text;
  }();
  std::string id = key_id_text(release.key_id);
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_EQ(file, "untrusted comment: minisign public key " + id);
}

struct MalformedCase {
  const char* name;
  std::string encoded;
  const char* why;
};

// Test names in gtest's output.
void PrintTo(const MalformedCase& test, std::ostream* out) { *out << test.name; }

class MalformedKeyTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedKeyTest, IsRefusedWithItsReason) {
  const auto parsed = parse_minisign_public_key(GetParam().encoded);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(),
            std::string("The updater public key is not a minisign public key: ") + GetParam().why);
}

// Base64 of a few texts, spelled out so that the test does not use the code it checks.
const std::string kCommentOnly = "dW50cnVzdGVkIGNvbW1lbnQ6IGsK";  // "untrusted comment: k\n"
// "untrusted comment: k\nRWQ=\n": a key line of two bytes.
const std::string kShortKey = "dW50cnVzdGVkIGNvbW1lbnQ6IGsKUldRPQo=";

INSTANTIATE_TEST_SUITE_P(
    Keys, MalformedKeyTest,
    ::testing::Values(
        MalformedCase{"Empty", "", "it is not base64"},
        MalformedCase{"NotBase64", "not base64!", "it is not base64"},
        MalformedCase{"WhiteSpaceInside", "dW50 cnVz", "it is not base64"},
        MalformedCase{"OneLine", kCommentOnly, "it is not a comment line and a key line"},
        MalformedCase{"ShortKeyLine", kShortKey, "its key line holds 2 bytes, not 42"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Minisign, ASignatureFileWithoutItsTrustedCommentIsRefused) {
  // "untrusted comment: s\nRWQ=\n"
  const auto parsed = parse_minisign_signature("dW50cnVzdGVkIGNvbW1lbnQ6IHMKUldRPQo=");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(),
            "The update signature is not a minisign signature: it is not two comment lines, "
            "each with its signature line");
}

TEST(Minisign, APublicKeyIsNotASignature) {
  const auto parsed = parse_minisign_signature(update_fixture("release.pub.b64"));
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("The update signature is not a minisign signature: "));
}

}  // namespace
}  // namespace vellumo::update
