// hf_open_repo_page through the command table with a recording opener: which ids open the
// repository's page, which open nothing, and how a refusal of the shell reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "catalog/hf_repo_page.h"
#include "support/scripted_file_dialog.h"
#include "support/test_state.h"

namespace vellumo::catalog {
namespace {

// Records every address and answers the scripted failure, if any.
class RecordingOpener final : public core::BrowserOpener {
 public:
  // The address is recorded before the failure is answered, so `opened` also lists attempts that
  // the scripted shell refused.
  std::expected<void, platform::OpenUrlError> open(const std::string& url) override {
    opened.push_back(url);
    if (failure) return std::unexpected(*failure);
    return {};
  }

  std::vector<std::string> opened;
  // Empty means that opening succeeds. A value set by a test stays in force for later calls too.
  std::optional<platform::OpenUrlError> failure;
};

class HfRepoPageTest : public ::testing::Test {
 protected:
  // Takes JSON instead of a string so that tests can pass values of the wrong type. Going through
  // the command table means argument parsing is exercised together with the command.
  core::CommandAnswer open_page(const nlohmann::json& repo) {
    return table_.invoke(context_, "hf_open_repo_page", {{"repo", repo}});
  }

  RecordingOpener opener_;

 private:
  core::AsyncRuntime runtime_{1, 1};
  core::RuntimeState state_{vellumo::testing::with_request_queue()};
  core::HfDownloadState hf_download_;
  core::AppUpdateState app_update_;
  vellumo::testing::ScriptedFileDialog dialog_;
  // Must stay below the members it is built from: C++ initialises members in declaration order and
  // destroys them in reverse, so the context goes away before the state and the opener.
  core::CommandContext context_{state_, hf_download_, app_update_, runtime_, dialog_, opener_};
  const core::CommandTable table_ = app::build_command_table();
};

TEST_F(HfRepoPageTest, AnOwnerAndANameOpenTheirPageUnderTheHubsRoot) {
  // The last id has 96 characters on each side, the longest accepted length. ".hidden" shows that
  // a leading dot is fine when the piece is more than dots.
  for (const std::string& repo :
       std::vector<std::string>{"a/b", "Qwen/Qwen2.5-7B-Instruct-GGUF", "x_1/.hidden",
                                std::string(96, 'o') + "/" + std::string(96, 'n')}) {
    // One opener serves the whole loop, so without this the comparison below would also see the
    // addresses of earlier ids.
    opener_.opened.clear();
    const auto answer = open_page(repo);
    ASSERT_TRUE(answer) << repo << ": " << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://huggingface.co/" + repo});
  }
}

TEST_F(HfRepoPageTest, AnythingButTwoPlainPiecesOpensNothing) {
  // Beside wrong piece counts and lengths of 97, the list covers characters that would change the
  // address: "?" and "#" end the path, "%2F" encodes a slash, and "." or ".." as a whole piece
  // would step through it. Outer spaces are refused, not trimmed, and the last entry is a
  // non-ASCII letter in UTF-8.
  const std::vector<std::string> refused = {"a/b/c",
                                            "/b",
                                            "a/",
                                            "/",
                                            "",
                                            "ab",
                                            std::string(97, 'o') + "/b",
                                            "a/" + std::string(97, 'n'),
                                            " a/b",
                                            "a/b ",
                                            "a b/c",
                                            "a+b/c",
                                            "../b",
                                            "a/..",
                                            "./b",
                                            "a/.",
                                            "a\\b/c",
                                            "a/b?c",
                                            "a/b#c",
                                            "a%2Fb/c",
                                            "\xC3\xA9/b"};
  for (const std::string& repo : refused) {
    const auto answer = open_page(repo);
    ASSERT_FALSE(answer) << repo;
    EXPECT_EQ(answer.error(), "Invalid Hugging Face repository ID.") << repo;
  }
  // One check after the loop is enough, since the opener keeps every address it was ever given.
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(HfRepoPageTest, TheShellsRefusalCodeIsAnswered) {
  opener_.failure = platform::OpenUrlError{.shell_code = 2, .reason = "not found"};

  const auto answer = open_page("a/b");

  ASSERT_FALSE(answer);
  // When a shell code is present, it decides the message and the reason "not found" does not
  // appear in it.
  EXPECT_EQ(answer.error(), "Windows could not open the system browser (code 2).");
}

TEST_F(HfRepoPageTest, AFailureWithoutAShellCodeAnswersItsReason) {
  // Leaves `shell_code` at its default, which makes the reason itself the whole answer.
  opener_.failure = platform::OpenUrlError{.reason = "Cannot open the browser: no xdg-open"};

  const auto answer = open_page("a/b");

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Cannot open the browser: no xdg-open");
}

TEST_F(HfRepoPageTest, ARepoThatIsNoStringIsRefusedBeforeAnythingOpens) {
  // The explicit `nlohmann::json` values keep null and 7 as two separate arguments to try.
  for (const nlohmann::json& repo : {nlohmann::json(nullptr), nlohmann::json(7)}) {
    const auto answer = open_page(repo);
    ASSERT_FALSE(answer) << repo;
    // The prefix belongs to argument parsing and differs from "Invalid Hugging Face repository
    // ID.", so the value was refused before the id check could run.
    EXPECT_TRUE(answer.error().starts_with("invalid args `repo` for command `hf_open_repo_page`: "))
        << answer.error();
  }
  EXPECT_TRUE(opener_.opened.empty());
}

}  // namespace
}  // namespace vellumo::catalog
