// discover_fast_models never walks into a link: neither a link back to its root nor a link to a
// model file is taken.
#include <gtest/gtest.h>

#include "unit/engine/model_files/fast_model_fixture.h"

namespace vellumo::engine {
namespace {

TEST_F(FastModelCommandsTest, LinksBackToTheRootAndToModelsAreNotFollowed) {
  use_models_dir();
  const fs::path model = models_dir() / "model.gguf";
  make_gguf(model, kGiB);
  fs::create_directory_symlink(models_dir(), models_dir() / "loop");
  fs::create_directories(models_dir() / "sub");
  fs::create_directory_symlink(models_dir(), models_dir() / "sub" / "back");
  fs::create_symlink(model, models_dir() / "alias.gguf");

  EXPECT_EQ(discover(), records({{model, kGiB}}));
}

}  // namespace
}  // namespace vellumo::engine
