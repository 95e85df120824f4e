// The DSH desktop profile kept in step with the loaded model: its line edits on profile texts,
// and the sync of a real file under a temporary USERPROFILE with its backup and log entry.
#include "engine/plan/dsh_client_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/runtime_state.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::ScopedEnv;

// The same name is written out inside profile(), so the two must change together.
constexpr const char* kModel = "Talvo-v2-Q4_K_M.gguf";

// A profile with the model registered at `context_line` and a policy for it.
std::string profile(const std::string& context_line = "            contextWindow: 32768 # old",
                    const std::string& base_url = "http://127.0.0.1:11435/v1",
                    const std::string& policy_max = "2048") {
  // `context_line` is a whole line with its indentation and any comment, while the other two
  // arguments are bare values. Expected texts come from this same builder, so comparisons cover
  // the profile byte for byte. The policy numbers already suit a context of 65536, which is why
  // the tests below expect no other line to change at that size.
  return "plugins:\n"
         "- package: llm\n"
         "  name: \"@deepseek-ai/dsh-llm-pi-ai\"\n"
         "  config:\n"
         "    providers:\n"
         "      local:\n"
         "        baseURL: " +
         base_url +
         "\n"
         "        models:\n"
         "          - id: \"Talvo-v2-Q4_K_M.gguf\"\n"
         "            name: \"Talvo-v2-Q4_K_M.gguf\"\n" +
         context_line +
         "\n"
         "            maxTokens: 16384\n"
         "            input:\n"
         "              - text\n"
         "- package: compaction\n"
         "  name: \"@deepseek-ai/dsh-compaction-basic\"\n"
         "  config:\n"
         "    modelPolicies:\n"
         "      - provider: local\n"
         "        model: \"Talvo-v2-Q4_K_M.gguf\"\n"
         "        thresholdRatio: 0.8\n"
         "        headroomTokens: 8192\n"
         "        retainTokens: 8192\n"
         "        maxTokens: " +
         policy_max +
         "\n"
         "        compactionRetries: 2\n"
         "        maxOverflowRetries: 1\n";
}

TEST(PatchDshProfileTest, SetsTheContextKeepingTheCommentAndLeavesAProfileInStepAlone) {
  // The arguments after the model are the context, the output limit and whether an unknown model
  // may be registered.
  const auto patched = patch_dsh_profile(profile(), kModel, 65536, 16384, true);

  ASSERT_TRUE(patched) << patched.error();
  EXPECT_EQ(*patched, profile("            contextWindow: 65536 # old"));
  // A second run on its own result must change nothing. It also passes false for registering,
  // which a model already in the profile does not need.
  EXPECT_EQ(patch_dsh_profile(*patched, kModel, 65536, 16384, false), *patched);
}

TEST(PatchDshProfileTest, RegistersANewModelAndItsPolicyWithTheFilesLineEnds) {
  // Builds a profile with a byte order mark and Windows line ends, both of which the patch has to
  // keep.
  std::string crlf = "\xEF\xBB\xBF" + profile();
  // The search resumes two characters on because the insertion moves the newline to at + 1. The
  // first newline is at 11, moves to 12, and the search goes on from 13. Resuming at 12 would find
  // the same newline for ever.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.insert(at, "\r");
  }

  // The context of 8192 is smaller than the output limit of 16384 passed with it, so the limits
  // written for the new model have to be scaled down.
  const auto patched = patch_dsh_profile(crlf, "other.gguf", 8192, 16384, true);

  ASSERT_TRUE(patched) << patched.error();
  EXPECT_TRUE(
      patched->starts_with("\xEF\xBB\xBF"
                           "plugins:\r\n"));
  // The new entry has to land directly after the last line of the existing model and before the
  // next package, or it would fall outside the provider's list. Its maxTokens is 2048, a quarter
  // of the context, and not the 16384 asked for.
  EXPECT_NE(patched->find("              - text\r\n          - id: \"other.gguf\"\r\n"
                          "            name: \"other.gguf\"\r\n"
                          "            contextWindow: 8192\r\n            maxTokens: 2048\r\n"
                          "            input:\r\n              - text\r\n- package: compaction"),
            std::string::npos)
      << *patched;
  // The policy goes after the last existing one, here at the end of the file. Its headroom of 1024
  // is an eighth of the context of 8192, the same share as 8192 of 65536 in the existing policy.
  EXPECT_TRUE(
      patched->ends_with("        maxOverflowRetries: 1\r\n"
                         "      - provider: local\r\n"
                         "        model: \"other.gguf\"\r\n"
                         "        thresholdRatio: 0.8\r\n"
                         "        headroomTokens: 1024\r\n"
                         "        retainTokens: 1280\r\n"
                         "        maxTokens: 640\r\n"
                         "        compactionRetries: 2\r\n"
                         "        maxOverflowRetries: 1\r\n"))
      << *patched;
}

TEST(PatchDshProfileTest, RefusesWhatItDoesNotUnderstand) {
  // Each case must give its own message instead of a partly edited profile. In the third the
  // quoted address with a closing slash is accepted, as the refusal is about the policy's "auto".
  // The fourth differs from a normal registration by the false flag alone. The fifth has a models
  // key with no entry to take as a pattern.
  const struct {
    std::string text;
    std::uint64_t context;
    bool may_register;
    const char* model;
    std::string error;
  } cases[] = {
      {profile(), 4095, true, kModel, "Invalid model budget"},
      {profile("            contextWindow: 32768", "http://127.0.0.1:8080/v1"), 65536, true, kModel,
       "Local provider does not point at Vellumo"},
      {profile("            contextWindow: 32768", "\"http://127.0.0.1:11435/v1/\"", "auto"), 65536,
       true, kModel, "Unsupported numeric maxTokens"},
      {profile(), 65536, false, "other.gguf",
       "Active model is not registered in DSH; register it first"},
      {"plugins:\n- package: llm\n  name: \"@deepseek-ai/dsh-llm-pi-ai\"\n  config:\n"
       "    providers:\n      local:\n        baseURL: http://127.0.0.1:11435/v1\n"
       "        models:\n",
       65536, true, kModel, "Unsupported - id list"},
      {"a\rb\n", 65536, true, kModel, "Unsupported bare CR in profile"},
  };
  // The expected error is wrapped in the full Result type so that both sides of the comparison
  // have the same type.
  for (const auto& c : cases) {
    EXPECT_EQ(patch_dsh_profile(c.text, c.model, c.context, 16384, c.may_register),
              Result<std::string>(fail(c.error)))
        << c.error;
  }
}

class DshClientSyncTest : public testing::EngineHostFixture {
 protected:
  fs::path profile_path() const {
    // The sync is given no path and works it out from the user profile, so this has to name the
    // same place.
    return user_profile() / ".dsh" / "profiles" / "desktop" / "dedeze.patch.yml";
  }
};

TEST_F(DshClientSyncTest, UpdatesTheProfileBesideABackupAndLogsIt) {
  vellumo::testing::write_text(profile_path(), profile());

  sync_dsh_client_profile(*state_, "req-5", kModel, 65536);

  // An unreadable file becomes an empty text and fails the comparison, instead of ending the test
  // with an exception.
  EXPECT_EQ(vellumo::testing::read_text(profile_path()).value_or(""),
            profile("            contextWindow: 65536 # old"));
  // The end of the backup's name is not fixed here, so files are counted by their prefix, each
  // match adding one.
  std::size_t backups = 0;
  for (const auto& entry : fs::directory_iterator(profile_path().parent_path())) {
    backups += entry.path().filename().string().starts_with("dedeze.patch.yml.bak-vellumo-");
  }
  EXPECT_EQ(backups, 1u);
  // Exactly one message is expected. The output limit of 16384 in it is the sync's own choice, as
  // the test passes just the context.
  EXPECT_EQ(testing::stage_messages(*state_, "client_sync"),
            std::vector<std::string>{"Synced DSH model Talvo-v2-Q4_K_M.gguf: context 65536, "
                                     "output 16384, compaction policy. Restart DSH to apply."});
}

// The order matters: the first sync runs while no profile exists and without the opt-out, so it
// covers the missing file. The second has a profile that is out of step, 32768 against 65536, and
// would rewrite it if the variable were ignored.
TEST_F(DshClientSyncTest, AnEmptyOptOutOrAMissingProfileLeavesEverythingAlone) {
  sync_dsh_client_profile(*state_, "req-5", kModel, 65536);
  vellumo::testing::write_text(profile_path(), profile());
  // An empty value still counts as opting out, so it is the variable's presence that decides. The
  // named object keeps it set to the end of the test.
  const ScopedEnv off("VELLUMO_NO_CLIENT_SYNC", "");

  sync_dsh_client_profile(*state_, "req-5", kModel, 65536);

  EXPECT_EQ(vellumo::testing::read_text(profile_path()).value_or(""), profile());
  EXPECT_TRUE(testing::stage_messages(*state_, "client_sync").empty());
}

}  // namespace
}  // namespace vellumo::engine
