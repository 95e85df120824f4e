// The model file preview through a scripted file dialog: the kind by the name alone, the size,
// and the refusals of other names, empty files and folders.
#include "engines/moktal/moktal_model_preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_text.h"
#include "support/scripted_file_dialog.h"
#include "support/temp_app_data.h"

namespace vellumo::engines {
namespace {

namespace fs = std::filesystem;

// Hands the preview a dialog whose answer is set beforehand and checks the JSON it returns or its
// error text. file() writes small files of plain text into the test's folder and preview() lets
// the dialog pick one. None of them is a real model, so an accepted file shows that the contents
// are not examined.
class MoktalModelPreviewTest : public vellumo::testing::TempAppDataTest {
 protected:
  // The answer of a preview whose dialog picks `picked`.
  core::CommandAnswer preview(const fs::path& picked) {
    dialog_.answer = picked;
    return preview_moktal_model_file(dialog_);
  }

  fs::path file(const fs::path& name, const std::string& bytes = "12345") {
    vellumo::testing::write_text(root() / name, bytes);
    return root() / name;
  }

  vellumo::testing::ScriptedFileDialog dialog_;
};

TEST_F(MoktalModelPreviewTest, TheDialogAsksForAModelFileAndClosingItAnswersNull) {
  // No answer was set, which stands for a closed dialog: the command succeeds with null instead of
  // failing.
  const auto answer = preview_moktal_model_file(dialog_);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(dialog_.asked_title, "Inspect model format without loading");
  ASSERT_EQ(dialog_.asked_filters.size(), 1u);
  EXPECT_EQ(dialog_.asked_filters[0].name, "Model file (preview only)");
  EXPECT_EQ(dialog_.asked_filters[0].extensions, (std::vector<std::string>{"gguf", "moktal"}));
}

TEST_F(MoktalModelPreviewTest, TheKindComesFromTheExtensionInAnyCase) {
  const auto gguf = preview(file("model.GGUF"));
  ASSERT_TRUE(gguf) << gguf.error();
  // Comparing the whole text also rules out extra keys. The keys appear in alphabetical order
  // because that is how nlohmann::json stores them, and the 5 bytes are the default text "12345".
  EXPECT_EQ(gguf->dump(), R"({"activationAllowed":false,"bytes":5,"format":"GGUF",)"
                          R"("name":"model.GGUF","qualification":"extension_only"})");

  const auto moktal = preview(file("candidate.Moktal", "123"));
  ASSERT_TRUE(moktal) << moktal.error();
  EXPECT_EQ(moktal->at("format"), "Moktal");
  EXPECT_EQ(moktal->at("bytes"), 3);
}

TEST_F(MoktalModelPreviewTest, OtherNamesEmptyFilesAndFoldersAreRefused) {
  // A folder with an accepted extension gets past the name check and has to be refused for not
  // being a file.
  fs::create_directories(root() / "folder.gguf");
  // Only the last extension counts, so model.gguf.part is refused although gguf appears in it. The
  // missing file has a valid name and gives the system's own message, taken from the error code
  // here because its wording differs between platforms.
  const struct {
    fs::path picked;
    std::string error;
  } cases[] = {
      {file("model.gguf.part"), "unsupported model extension"},
      {file("runtime.tar.gz"), "unsupported model extension"},
      {file("model"), "unsupported model extension"},
      {file("empty.gguf", ""), "Empty or invalid model file"},
      {root() / "folder.gguf", "Empty or invalid model file"},
      {root() / "missing.gguf",
       std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  for (const auto& c : cases) {
    const auto answer = preview(c.picked);
    ASSERT_FALSE(answer) << c.picked;
    EXPECT_EQ(answer.error(), c.error) << c.picked;
  }
}

TEST_F(MoktalModelPreviewTest, TheExtensionIsTheLowerCasedTextAfterTheLastDot) {
  // A leading dot alone starts a hidden name and no extension, so .gguf gives an empty text, as
  // does a name that ends in a dot. In v1.2/model the dot belongs to the folder and is not
  // counted.
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {{"a/model.GGUF", "gguf"}, {"model.gguf.part", "part"}, {"model", ""}, {".gguf", ""},
               {"model.", ""},           {"v1.2/model", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_extension(c.path), c.extension) << c.path;
  }
}

}  // namespace
}  // namespace vellumo::engines
