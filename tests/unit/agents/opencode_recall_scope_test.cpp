// The OpenCode recall scope. Expected tags were computed independently with Python's hmac and
// hashlib under seed = bytes(range(100, 132)) (and bytes(range(200, 232)) for the second seed):
//   credential = hmac.new(seed, b"vellumo-opencode-provider-auth-v1", hashlib.sha256)
//   scope = hmac.new(seed, b"vellumo-opencode-session-scope-v1/Qwen4-35B-A3B-Uncensored/"
//                          b"Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf/" + session_id, hashlib.sha256)
#include "agents/opencode_recall_scope.h"

#include <gtest/gtest.h>

#include <string>

#include "secret_scan.h"
#include "support/temp_app_data.h"

namespace vellumo::agents {
namespace {

// 15 bytes long, with small and capital letters, digits, an underscore and a hyphen after the
// prefix.
const std::string kSessionId = "ses_abc123XYZ_-";
const std::string kCredential = "b54158fc069a0837de99a9c3421fb4c210cb22273c659a5fb27caa4810b0c7eb";
const std::string kScope = "e1176bbfe7d4db3d7b19a52194c65f60ee11e2a080af6cf6c3342b721b093d99";
const std::string kSecondCredential =
    "28bb4446f22af18e039b8ba2f9bbbfc4dde552733f6bc4d6391c29475afc5e54";
const std::string kSecondScope = "6459c821aa5d5856ebc33fec7e0f50204c01232a338a38dde7464550cf3bb1ef";

// seed(100) holds the bytes 100 to 131 and seed(200) the bytes 200 to 231, matching the two ranges
// used for the expected tags.
std::string seed(unsigned char first) { return counting_key(first); }

// Adds the expected credentials and scopes to the scan, so a test here also fails if one of them
// turns up in the log, in an error text passed through error_of or in a leftover file.
class OpenCodeRecallScope : public SecretScanTest {
 protected:
  void SetUp() override {
    SecretScanTest::SetUp();
    for (const std::string* value : {&kCredential, &kScope, &kSecondCredential, &kSecondScope}) {
      remember_secret(*value);
    }
  }

  // Writes to the same path on each call, so a second call in one test stands for a changed seed.
  void plant_seed(const std::string& bytes) {
    plant_secret_file("opencode-recall-scope.bin", bytes);
  }
};

TEST_F(OpenCodeRecallScope, GoodCredentialGivesTheSessionScope) {
  plant_seed(seed(100));
  EXPECT_EQ(derive_opencode_recall_scope(kCredential, kSessionId).value(), kScope);
  // The credential's hex digits may be in either case, and the scope that comes out is the same.
  // The repeated call after it shows that the result depends on the seed and the arguments alone.
  EXPECT_EQ(derive_opencode_recall_scope(ascii_upper(kCredential), kSessionId).value(), kScope);
  EXPECT_EQ(derive_opencode_recall_scope(kCredential, kSessionId).value(), kScope);
}

TEST_F(OpenCodeRecallScope, SessionIdRules) {
  plant_seed(seed(100));
  struct Case {
    std::string session_id;
    bool accepted;
  };
  // An accepted id is ses_ in small letters followed by 8 to 160 ASCII letters, digits,
  // underscores or hyphens, which makes 12 to 164 bytes. The accented letter's literal is split
  // because a hex escape takes in every hex digit after it and would swallow the d, e and f.
  const Case cases[] = {
      {"ses_" + std::string(7, 'a'), false},    // 11 bytes
      {"ses_" + std::string(8, 'a'), true},     // 12 bytes
      {"ses_" + std::string(160, 'Z'), true},   // 164 bytes
      {"ses_" + std::string(161, 'Z'), false},  // 165 bytes
      {"ses_abc.defghij", false},
      {"ses_abc:defghij", false},
      {"ses_abc defghij", false},
      {"ses_abc\xc3\xa9"
       "defghij",
       false},
      {"SES_abcdefghij", false},
      {"xses_abcdefghij", false},
      {"ses_AZaz09_-xy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session_id);
    const auto scope = derive_opencode_recall_scope(kCredential, c.session_id);
    // error_of gives an empty text on success, so one comparison covers both outcomes.
    EXPECT_EQ(error_of(scope), c.accepted ? "" : "Invalid local OpenCode recall scope");
  }
}

TEST_F(OpenCodeRecallScope, SeedMustHoldExactlyThirtyTwoBytes) {
  // The sizes are 33, 31 and 0 bytes. A seed that is too long is refused, not cut to its first 32
  // bytes.
  for (const std::string& bytes : {seed(100) + "x", seed(100).substr(1), std::string()}) {
    SCOPED_TRACE(bytes.size());
    plant_seed(bytes);
    EXPECT_EQ(error_of(derive_opencode_recall_scope(kCredential, kSessionId)),
              "Invalid local OpenCode recall scope");
  }
}

TEST_F(OpenCodeRecallScope, RefusesCredentialsThatAreNotTheInstallations) {
  plant_seed(seed(100));
  // The first four are malformed. The last two are well-formed 64-digit values that are wrong for
  // this seed: kScope comes from the same seed but from another message, and kSecondCredential
  // from another seed. The error is the same for both kinds.
  for (const std::string& credential : {std::string(), kCredential.substr(1), kCredential + "0",
                                        "g" + kCredential.substr(1), kScope, kSecondCredential}) {
    SCOPED_TRACE(credential);
    EXPECT_EQ(error_of(derive_opencode_recall_scope(credential, kSessionId)),
              "Invalid local OpenCode recall credential");
  }
}

TEST_F(OpenCodeRecallScope, NewSeedGivesNewScopesAndRefusesTheOldCredential) {
  plant_seed(seed(100));
  ASSERT_TRUE(derive_opencode_recall_scope(kCredential, kSessionId));
  // Replacing the file takes effect on the next call, so a seed kept in memory after the first
  // call would fail this test.
  plant_seed(seed(200));
  EXPECT_EQ(error_of(derive_opencode_recall_scope(kCredential, kSessionId)),
            "Invalid local OpenCode recall credential");
  EXPECT_EQ(derive_opencode_recall_scope(kSecondCredential, kSessionId).value(), kSecondScope);
}

TEST_F(OpenCodeRecallScope, SeedFileAndProfileFolderMustExist) {
  // No seed has been planted in this test, so the valid credential and session id get as far as
  // the missing file.
  EXPECT_EQ(error_of(derive_opencode_recall_scope(kCredential, kSessionId)),
            "OpenCode recall scope not configured");
  // With the variable empty there is no folder to look in, which is reported apart from a missing
  // seed file.
  vellumo::testing::set_env("LOCALAPPDATA", "");
  EXPECT_EQ(error_of(derive_opencode_recall_scope(kCredential, kSessionId)),
            "Local profile directory unavailable");
}

}  // namespace
}  // namespace vellumo::agents
