// The quick picker's commands through the command table, on sparse model files in temporary
// folders: discover_fast_models with its roots, limits and order, select_fast_model,
// select_nemotron_nvme at its overridden path, and choose_draft_model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/app_paths.h"
#include "platform/files/directory_entries.h"
#include "unit/engine/model_files/fast_model_fixture.h"

namespace vellumo::engine {
namespace {

using nlohmann::ordered_json;
using vellumo::testing::ScopedEnv;

// Runs the picker's commands by name and compares the JSON answer, the selected_model state and
// the saved path file. discover_fast_models collects models from several roots, among them the
// folder set by use_models_dir, the Vellumo data folder, the Hugging Face cache and a models
// folder above the selected file, and answers them smallest first. The selecting commands differ
// in what they keep: select_fast_model writes state and path file, select_nemotron_nvme only the
// state, and choose_draft_model neither.
TEST_F(FastModelCommandsTest, NoRootsAnswerAnEmptyArray) {
  EXPECT_EQ(discover(), ordered_json::array());
}

TEST_F(FastModelCommandsTest, OnlyMainModelsFrom256MiBTo6GiBWithTheirSplitTotalAreListed) {
  use_models_dir();
  // Both limits are inclusive: 256 MiB and 6 GiB are listed, while 200 MiB and 6 GiB plus one byte
  // are not.
  make_gguf(models_dir() / "small.gguf", 200 * kMiB);
  make_gguf(models_dir() / "smallest.gguf", 256 * kMiB);
  make_gguf(models_dir() / "largest.gguf", 6 * kGiB);
  make_gguf(models_dir() / "over.gguf", 6 * kGiB + 1);
  // A later part of a split model is not a main model, so it is left out although its 1 GiB would
  // fit the range.
  make_gguf(models_dir() / "m-00002-of-00003.gguf", kGiB);
  for (const char* shard :
       {"big-00001-of-00003.gguf", "big-00002-of-00003.gguf", "big-00003-of-00003.gguf"}) {
    // Each part alone would pass with 5 GiB, but the set counts as 3 x 5 = 15 GiB, so its first
    // part is left out too.
    make_gguf(models_dir() / shard, 5 * kGiB);
  }

  EXPECT_EQ(discover(), records({{models_dir() / "smallest.gguf", 256 * kMiB},
                                 {models_dir() / "largest.gguf", 6 * kGiB}}));
}

TEST_F(FastModelCommandsTest, AModelFiveFoldersBelowARootIsFoundAndSixBelowIsNot) {
  use_models_dir();
  // Five folders lie between the root and this file, the deepest level still searched; the file
  // below sits one folder deeper.
  const fs::path five = models_dir() / "1" / "2" / "3" / "4" / "5" / "five.gguf";
  make_gguf(five, kGiB);
  make_gguf(models_dir() / "a" / "b" / "c" / "d" / "e" / "f" / "six.gguf", kGiB);

  EXPECT_EQ(discover(), records({{five, kGiB}}));
}

TEST_F(FastModelCommandsTest, FiftyModelsGiveTheSixteenSmallestOfTheFirstFortyFound) {
  use_models_dir();
  for (int i = 0; i < 50; ++i) make_gguf(models_dir() / ("m" + std::to_string(i) + ".gguf"), kGiB);
  std::vector<fs::path> listed;
  // The file system decides the order of a listing, so the test reads that order first and then
  // gives out sizes by position.
  ASSERT_TRUE(platform::for_each_directory_entry(models_dir(), [&](const auto& entry) {
    listed.push_back(entry.path);
    return platform::ListingStep::next;
  }));
  // The first 40 listed shrink in listing order; the last 10, never reached, are smaller still.
  std::vector<std::pair<fs::path, std::uint64_t>> first_forty;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Index 0 gets 2048 MiB and index 39 gets 2009 MiB, while indexes 40 to 49 get 296 to 305 MiB.
    // If the search went past 40 models, those small ones would head the answer.
    const std::uint64_t size = i < 40 ? 2 * kGiB - i * kMiB : 256 * kMiB + i * kMiB;
    fs::resize_file(listed[i], size);
    if (i < 40) first_forty.emplace_back(listed[i], size);
  }
  // Sizes fall as the index rises, so reversing puts the smallest first. The 16 that remain are
  // indexes 39 down to 24, from 2009 to 2024 MiB.
  std::ranges::reverse(first_forty);
  first_forty.resize(16);

  EXPECT_EQ(discover(), records(first_forty));
}

TEST_F(FastModelCommandsTest, TheSameFileThroughHfHomeAndTheHomeCacheIsListedOnce) {
  const fs::path hub = user_profile() / ".cache" / "huggingface" / "hub";
  // HF_HOME names the very folder that is also the cache below the user profile, so the one file
  // can be reached in two ways and would appear twice without a check for duplicates.
  const ScopedEnv hf_home("HF_HOME", hub.string().c_str());
  make_gguf(hub / "models--org--repo" / "snapshots" / "abc" / "model.gguf", kGiB);

  EXPECT_EQ(discover(),
            records({{hub / "models--org--repo" / "snapshots" / "abc" / "model.gguf", kGiB}}));
}

// Whether the model in the data folder's models root is still reached after `entries` entries
// in the first root.
struct BudgetCase {
  int entries;
  bool later_root_walked;
};

class FastModelBudgetTest : public FastModelCommandsTest,
                            public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(FastModelBudgetTest, TheEntryBudgetIsSharedByAllRootsInTurn) {
  use_models_dir();
  fs::create_directories(models_dir());
  for (int i = 0; i < GetParam().entries; ++i) {
    // Empty files without the .gguf ending use up entries of the budget but are no models, so the
    // limit of 40 models plays no part here.
    std::ofstream(models_dir() / ("entry-" + std::to_string(i)));
  }
  // This model lies in a root that is walked after the folder filled above, so it is found only if
  // some of the budget is left.
  const fs::path later = local_app_data() / "Vellumo" / "models" / "later.gguf";
  make_gguf(later, kGiB);

  EXPECT_EQ(discover(),
            GetParam().later_root_walked ? records({{later, kGiB}}) : ordered_json::array());
}

// The two counts lie on either side of the budget: after 2300 entries the next root is still
// reached, after 2500 it is not. With a budget for each root, both cases would list the later
// model.
INSTANTIATE_TEST_SUITE_P(Entries, FastModelBudgetTest,
                         ::testing::Values(BudgetCase{2300, true}, BudgetCase{2500, false}));

TEST_F(FastModelCommandsTest, TheModelsFolderThreeLevelsAboveTheSelectedModelIsARoot) {
  // The folder name is in capitals, so the test also shows that the match on "models" ignores
  // case.
  const fs::path library = root() / "MODELS";
  const fs::path chosen = library / "org" / "repo" / "chosen.gguf";
  make_gguf(chosen, 2 * kGiB);
  // This file lies directly in the library, outside org/repo, so it is listed only if the folder
  // three levels above the selected model is itself a root.
  make_gguf(library / "other.gguf", kGiB);
  ASSERT_TRUE(state_.selected_model.set(
      ModelFileInfo{.path = core::path_to_utf8_lossy(chosen), .name = "chosen.gguf"}));

  EXPECT_EQ(discover(), records({{library / "other.gguf", kGiB}, {chosen, 2 * kGiB}}));
}

TEST_F(FastModelCommandsTest, ASelectedModelOutsideAModelsFolderAddsNoRoot) {
  // The depth is the same as in the test above, but the folder three levels up is called
  // "weights". Being selected does not list the file either, although its 2 GiB would fit.
  const fs::path chosen = root() / "weights" / "org" / "repo" / "chosen.gguf";
  make_gguf(chosen, 2 * kGiB);
  ASSERT_TRUE(state_.selected_model.set(
      ModelFileInfo{.path = core::path_to_utf8_lossy(chosen), .name = "chosen.gguf"}));

  EXPECT_EQ(discover(), ordered_json::array());
}

TEST_F(FastModelCommandsTest, SelectingAFastModelSelectsItAndSavesItsPath) {
  const fs::path model = root() / "fast.gguf";
  make_gguf(model, kGiB);

  const auto answer = invoke("select_fast_model", {{"modelPath", core::path_to_utf8_lossy(model)}});

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, record(model, kGiB));
  // The state holds name and size as well as the path, all taken from the file, since the command
  // received only a path.
  EXPECT_EQ(selected(), (ModelFileInfo{core::path_to_utf8_lossy(model), "fast.gguf", kGiB}));
  EXPECT_EQ(vellumo::testing::read_text(core::selected_model_path_file().value()),
            core::path_to_utf8_lossy(model));
}

TEST_F(FastModelCommandsTest, AFailedSaveOfTheSelectionIsNotReported) {
  // A plain file takes the place of the data folder, so the path file cannot be created below it.
  // The command still succeeds, and the selection holds in the state.
  vellumo::testing::write_text(local_app_data() / "Vellumo", "a file, not a folder");
  const fs::path model = root() / "fast.gguf";
  make_gguf(model, kGiB);

  const auto answer = invoke("select_fast_model", {{"modelPath", core::path_to_utf8_lossy(model)}});

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(selected()->path, core::path_to_utf8_lossy(model));
}

TEST_F(FastModelCommandsTest, ASevenGiBModelIsNoFastModelAndTheSelectionStays) {
  // An earlier selection is stored first, so the test can tell a selection left alone from one
  // that was cleared.
  const ModelFileInfo before{.path = "/before.gguf", .name = "before.gguf", .size_bytes = kGiB};
  ASSERT_TRUE(state_.selected_model.set(before));
  const fs::path model = root() / "large.gguf";
  make_gguf(model, 7 * kGiB);

  const auto answer = invoke("select_fast_model", {{"modelPath", core::path_to_utf8_lossy(model)}});

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The selected GGUF is not a supported fast-model candidate.");
  EXPECT_EQ(selected(), before);
  // The refusal comes before the save, so no path file appears either.
  EXPECT_FALSE(fs::exists(core::selected_model_path_file().value()));
}

TEST_F(FastModelCommandsTest, AMissingFastModelCannotBeRead) {
  const auto answer =
      invoke("select_fast_model", {{"modelPath", core::path_to_utf8_lossy(root() / "none.gguf")}});

  ASSERT_FALSE(answer);
  // Only the prefix is fixed; the reason after it comes from the failed read.
  EXPECT_TRUE(answer.error().starts_with("Cannot read model file: ")) << answer.error();
  EXPECT_EQ(selected(), std::nullopt);
}

// The benchmarked Nemotron model of `size` bytes under the file name `name` at the path the
// test hooks point select_nemotron_nvme at.
class NemotronCommandTest : public FastModelCommandsTest {
 protected:
  fs::path place(const char* name, std::uint64_t size) {
    const fs::path path = root() / "Nemotron-74B" / name;
    make_gguf(path, size);
    // emplace destroys the former override before it sets the new one, so a test may call place
    // repeatedly and the latest path holds.
    path_.emplace("VELLUMO_TEST_NEMOTRON_PATH", core::path_to_utf8_lossy(path).c_str());
    return path;
  }

 private:
  // A member, so that the override outlives place and is still set when the command runs.
  std::optional<ScopedEnv> path_;
};

TEST_F(NemotronCommandTest, TheBenchmarkedFileIsSelectedWithoutWritingAFile) {
  // The name differs from the benchmarked one only in upper and lower case, so the comparison
  // ignores case.
  const fs::path model = place("nvidia-nemotron-3.5-bolt-74b-a9b-24gb.GGUF", 20 * kGiB);

  const auto answer = invoke("select_nemotron_nvme", nlohmann::json::object());

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, record(model, 20 * kGiB));
  EXPECT_EQ(selected()->size_bytes, 20 * kGiB);
  // Unlike select_fast_model, this command leaves the saved path file alone.
  EXPECT_FALSE(fs::exists(core::selected_model_path_file().value()));
}

TEST_F(NemotronCommandTest, ASizeOrNameOtherThanTheBenchmarkedOnesIsRefused) {
  // 18 GiB is too small and 22 GiB plus one byte too large, both under the right name. The last
  // pair has the accepted size of 20 GiB but another name, so each check is tested apart from the
  // other.
  for (const auto& [name, size] :
       {std::pair{"NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf", 18 * kGiB},
        std::pair{"NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf", 22 * kGiB + 1},
        std::pair{"Nemotron-Bolt-74B.gguf", 20 * kGiB}}) {
    place(name, size);
    const auto answer = invoke("select_nemotron_nvme", nlohmann::json::object());
    ASSERT_FALSE(answer) << name << " " << size;
    EXPECT_EQ(answer.error(),
              "Expected the previously benchmarked Nemotron Bolt 74B GGUF on internal NVMe");
    EXPECT_EQ(selected(), std::nullopt);
  }
}

TEST_F(NemotronCommandTest, AMissingFileCannotBeRead) {
  // Sets the override directly, because place would also create the file.
  const ScopedEnv missing("VELLUMO_TEST_NEMOTRON_PATH", (root() / "none.gguf").string().c_str());
  const auto answer = invoke("select_nemotron_nvme", nlohmann::json::object());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Cannot read model file: ")) << answer.error();
}

TEST_F(NemotronCommandTest, APoisonedModelStateGivesEachCommandsLockText) {
  // Both models are valid candidates, so the lock is the only thing left that can make the two
  // commands fail.
  place("NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf", 20 * kGiB);
  const fs::path fast = root() / "fast.gguf";
  make_gguf(fast, kGiB);
  state_.selected_model.poison_for_testing();

  // Both commands meet the same lock, yet each answers its own text, so the two messages must not
  // be merged.
  const auto nemotron = invoke("select_nemotron_nvme", nlohmann::json::object());
  const auto quick = invoke("select_fast_model", {{"modelPath", core::path_to_utf8_lossy(fast)}});

  ASSERT_FALSE(nemotron);
  EXPECT_EQ(nemotron.error(), "Model lock failed");
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error(), "Model state lock failed");
  // The selection must enter the state before the path is saved; with the lock failed, nothing
  // reaches the disk.
  EXPECT_FALSE(fs::exists(core::selected_model_path_file().value()));
  EXPECT_EQ(discover(), ordered_json::array()) << "the scan goes on without the selected root";
}

TEST_F(FastModelCommandsTest, TheDraftDialogAnswersTheChosenFilesRecordOrNull) {
  const fs::path draft = root() / "draft.gguf";
  make_gguf(draft, 300 * kMiB);

  // The dialog has no answer set yet, which counts as cancelled: the command succeeds with null
  // instead of an error.
  const auto cancelled = invoke("choose_draft_model", nlohmann::json::object());
  dialog_.answer = draft;
  const auto chosen = invoke("choose_draft_model", nlohmann::json::object());
  // A path the dialog returned may no longer exist when the file is read; that is an error, not a
  // cancelled choice.
  dialog_.answer = root() / "gone.gguf";
  const auto gone = invoke("choose_draft_model", nlohmann::json::object());

  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, record(draft, 300 * kMiB));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("Cannot read model file: ")) << gone.error();
  EXPECT_EQ(dialog_.asked_title, "Choose speculative draft GGUF");
  ASSERT_EQ(dialog_.asked_filters.size(), 1u);
  EXPECT_EQ(dialog_.asked_filters[0].name, "GGUF draft model");
  // The filter takes the extension without its dot.
  EXPECT_EQ(dialog_.asked_filters[0].extensions, std::vector<std::string>{"gguf"});
  EXPECT_EQ(selected(), std::nullopt) << "the draft is not stored";
}

}  // namespace
}  // namespace vellumo::engine
