// The model file preview of a file whose name is not valid Unicode: only POSIX file systems
// hold such names (Windows under wine cannot create one).
#include "engines/moktal/moktal_model_preview.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_text.h"
#include "support/invalid_unicode_path.h"
#include "support/new_temp_folder.h"
#include "support/scripted_file_dialog.h"

namespace vellumo::engines {
namespace {

TEST(MoktalModelPreviewPosixTest, ANameThatIsNotValidUnicodeIsRefused) {
  const auto folder = vellumo::testing::new_temp_folder("moktal-preview");
  vellumo::testing::ScriptedFileDialog dialog;
  dialog.answer = folder / vellumo::testing::path_with_invalid_unicode("bad", ".gguf");
  vellumo::testing::write_text(*dialog.answer, "12345");

  const auto answer = preview_moktal_model_file(dialog);

  std::filesystem::remove_all(folder);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Invalid filename");
}

}  // namespace
}  // namespace vellumo::engines
