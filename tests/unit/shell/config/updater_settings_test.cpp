// The self-update's settings: their members in order, an HTTPS manifest address, and a public
// key that is the base64 of a minisign public key file.
#include "shell/config/updater_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"

namespace vellumo::shell {
namespace {

TEST(UpdaterSettingsTest, MembersComeInTheirOrderWithTheFixedValues) {
  const nlohmann::ordered_json settings = updater_settings();

  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
  EXPECT_EQ(settings["requireSignedVersion"], true);
  EXPECT_EQ(settings["windows"].dump(), R"({"installMode":"passive"})");
}

TEST(UpdaterSettingsTest, TheOneEndpointIsTheManifestOnAnHttpsServer) {
  const nlohmann::ordered_json endpoints = updater_settings()["endpoints"];

  ASSERT_EQ(endpoints.size(), 1u);
  const std::string endpoint = endpoints[0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/velm/stable/windows-x64/latest.json")) << endpoint;
}

// A minisign public key file: a comment line naming the key id, and a line holding the base64
// of "Ed", the 8-byte key id and the 32-byte Ed25519 key; each line ends with a line feed.
TEST(UpdaterSettingsTest, ThePublicKeyIsAMinisignPublicKeyFile) {
  const std::string pubkey = updater_settings()["pubkey"];
  ASSERT_EQ(pubkey.size(), 152u);

  const auto file = base64_decode(pubkey);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->ends_with('\n'));
  const std::size_t first_end = file->find('\n');
  EXPECT_TRUE(file->starts_with("untrusted comment: ")) << *file;
  const std::string key_line = file->substr(first_end + 1, file->size() - first_end - 2);
  ASSERT_EQ(key_line.size(), 56u) << *file;
  const auto key = base64_decode(key_line);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 42u);
  EXPECT_TRUE(key->starts_with("Ed"));
}

}  // namespace
}  // namespace vellumo::shell
