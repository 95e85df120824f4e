// A key or seed path that opens but cannot be read (here: a folder, which POSIX lets a program
// open for reading) is a read failure, not a missing enrollment.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agents/harness_key.h"
#include "agents/opencode_recall_scope.h"
#include "support/temp_app_data.h"

namespace vellumo::agents {
namespace {

const std::string kIdentity = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

using UnreadableSecretFile = vellumo::testing::TempAppDataTest;

TEST_F(UnreadableSecretFile, HarnessKeyReadFails) {
  std::filesystem::create_directories(local_app_data() / "Vellumo" / "harness-keys" / "hermes.bin");
  EXPECT_EQ(load_harness_key("hermes", kIdentity).error(), "Coding harness credential read failed");
}

TEST_F(UnreadableSecretFile, RecallSeedReadFails) {
  std::filesystem::create_directories(local_app_data() / "Vellumo" / "opencode-recall-scope.bin");
  EXPECT_EQ(derive_opencode_recall_scope(kIdentity, "ses_abcdefghij").error(),
            "Recall seed read failed");
}

}  // namespace
}  // namespace vellumo::agents
