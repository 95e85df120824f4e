// A model download killed mid-way (SIGKILL, as a crash or a power cut ends it) and started again:
// the window command run by vellumo-cmd as a real child process against the fake Hub.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/hashing.h"
#include "fakes/fake_hub.h"
#include "platform/process/process.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/temp_app_data.h"

namespace vellumo {
namespace {

namespace fs = std::filesystem;

const std::string kRepo = "org/Crash-GGUF";
const std::string kSha(40, 'd');
const std::string kFile = "m-Q4_K_M.gguf";

class HfDownloadCrashTest : public testing::TempAppDataTest {
 protected:
  // Both runs use this same command, so the second looks for its partial file where the first left
  // it.
  platform::ProcessSpec download_command() const {
    platform::ProcessSpec spec;
    spec.program = VELLUMO_CMD;
    spec.args = {"hf_download_gguf",
                 nlohmann::json{{"repo", kRepo}, {"filename", kFile}, {"folder", folder()}}.dump()};
    spec.env = {{"VELLUMO_TEST_HF_ROOT", hub_.root()}, {"VELLUMO_TEST_HF_CA_FILE", std::nullopt}};
    return spec;
  }

  fs::path folder() const { return root() / "models"; }
  // The slash of the repository id becomes "--", and the revision folder is the first 12
  // characters of the hash, here twelve times 'd'.
  fs::path target() const { return folder() / "org--Crash-GGUF" / kSha.substr(0, 12) / kFile; }
  fs::path partial() const { return fs::path(target().string() + ".part"); }

  // A file that does not exist yet counts as 0 bytes, so this can be polled from the moment the
  // child starts.
  std::uint64_t partial_size() const {
    std::error_code error;
    const auto size = fs::file_size(partial(), error);
    return error ? 0 : size;
  }

  testing::FakeHub hub_;
};

TEST_F(HfDownloadCrashTest, AKilledDownloadResumesFromItsPartialFileAndNeverShowsAShortModel) {
  const std::string model =
      testing::GgufBuilder{.entries = {testing::gguf_u32_entry("llama.context_length", 4096)},
                           .data_bytes = 12 * 1024 * 1024}
          .bytes();
  testing::write_text(root() / "hub" / kFile, model);
  hub_.set_repo(kRepo, kSha, {testing::hub_file_entry(kFile, model.size(), sha256_hex(model))});
  hub_.serve_file(kRepo, kSha, kFile, root() / "hub" / kFile);
  // The model is slightly over 12 MiB and the transfer stalls after 9 MiB, so the child cannot
  // finish before it is killed.
  hub_.script_file(kFile, {{.stall_after = 9 * 1024 * 1024}});

  auto child = platform::spawn_process(download_command());
  ASSERT_TRUE(child) << child.error();
  // The outcome is only asserted after the kill and the wait, so a failed poll does not leave the
  // child running.
  const bool mid_way = testing::eventually([&] { return partial_size() > 0; });
  EXPECT_FALSE(fs::exists(target()));
  ASSERT_TRUE((*child)->kill());
  ASSERT_TRUE((*child)->wait());
  ASSERT_TRUE(mid_way) << "no bytes reached the partial file";
  EXPECT_FALSE(fs::exists(target()));
  // Measured once the child has ended, because a live one could still add bytes and the resume
  // offset must match exactly.
  const std::uint64_t kept = partial_size();

  hub_.script_file(kFile, {{}});
  auto again = platform::run_hidden_command(download_command(), std::chrono::seconds{60});
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->status.code, 0) << again->stderr_bytes;
  EXPECT_EQ(nlohmann::json::parse(again->stdout_bytes, nullptr, false)["path"], target().string());
  const auto requests = hub_.requests();
  ASSERT_FALSE(requests.empty());
  // With 8388608 bytes kept, the header must be "bytes=8388608-": the download goes on from the
  // first missing byte.
  EXPECT_EQ(requests.back().header("range"), "bytes=" + std::to_string(kept) + "-");
  // Equal hashes show that the kept and the resumed bytes join without a gap or an overlap.
  EXPECT_EQ(sha256_hex(testing::read_text(target()).value_or("")), sha256_hex(model));
  EXPECT_FALSE(fs::exists(partial()));
}

}  // namespace
}  // namespace vellumo
