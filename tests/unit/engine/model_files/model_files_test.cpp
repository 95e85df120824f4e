// Model files on disk: the GGUF header, split models, the file record, the quick picker's
// filter, the vision projector table, model identities and the staged Moktal engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/path_text.h"
#include "engine/model_files/gguf_model_check.h"
#include "engine/model_files/gguf_shard_name.h"
#include "engine/model_files/model_file_info.h"
#include "engine/model_files/quick_model_picker.h"
#include "engine/model_files/same_model_identity.h"
#include "engine/model_files/vision_projector.h"
#include "engine/process/staged_moktal_serve.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::write_text;

// A GGUF file of `size` bytes (at least 4) that starts with the magic.
void write_gguf(const fs::path& path, std::size_t size) {
  // `size` is unsigned, so a value below 4 would wrap to a huge count and the std::string
  // constructor would throw instead of writing a short file.
  write_text(path, "GGUF" + std::string(size - 4, '\0'));
}

// One file to write before a case runs. `name` may hold folders, as it is joined to the models
// folder in SplitGgufTest and to the test's root in VisionProjectorTest.
struct FilePlan {
  std::string name;
  std::string bytes;
};

// One split-model case: `files` are written into one folder, `selected` is the one handed to the
// check, and `expected` is either the model's total size in bytes or the exact error text.
struct SplitCase {
  const char* test;
  std::vector<FilePlan> files;
  std::string selected;
  // "{folder}" in an error stands for the model folder, "{folder}/" for it with the system's
  // separator after it.
  Result<std::uint64_t> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SplitCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.test; }

// Everything after the magic is filler, so gguf(10) is "GGUFxxxxxx". Cases that accept such a file
// show that the check does not read a valid header beyond the first four bytes. The size must be
// at least 4 here too.
std::string gguf(std::size_t size) { return "GGUF" + std::string(size - 4, 'x'); }

// `text` with `word` replaced by the text of `folder`, and `word` + "/" by that text with the
// system's separator after it, as the messages write a file inside the folder.
std::string with_folder(std::string text, const std::string& word, const fs::path& folder) {
  // The longer word comes first on purpose. If "{folder}" were replaced first, it would also match
  // inside "{folder}/" and leave a plain "/" where Windows messages have a backslash. Joining the
  // folder with an empty path is what appends the system's separator.
  const std::pair<std::string, std::string> words[] = {
      {word + "/", core::path_to_utf8_lossy(folder / "")},
      {word, core::path_to_utf8_lossy(folder)}};
  // Replaces the first occurrence of each word. Once "{folder}/model.gguf" has become a real path,
  // the second pass finds nothing left to replace, and a text with neither word comes back
  // unchanged.
  for (const auto& [from, to] : words) {
    if (const auto at = text.find(from); at != std::string::npos) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// A success is the sum of all shard sizes, such as 10 + 20 + 30 = 60. A name that does not fully
// fit the shard pattern, like "m-1-of-2x.gguf", is an ordinary single file and not an error. A
// shard of zero bytes is reported together with absent ones, so with shard 2 empty and shard 3 not
// there the message says 2 of 3 are missing. Selecting shard 2 is refused even though the whole
// set is present.
const SplitCase kSplitCases[] = {
    {"SingleFile", {{"model.gguf", gguf(10)}}, "model.gguf", 10},
    {"CapitalExtensionSumsAllShards",
     {{"m-00001-of-00003.GGUF", gguf(10)},
      {"m-00002-of-00003.GGUF", gguf(20)},
      {"m-00003-of-00003.GGUF", gguf(30)}},
     "m-00001-of-00003.GGUF",
     60},
    {"SecondShardWithUnpaddedNumbers",
     {{"m-1-of-3.gguf", gguf(10)}, {"m-2-of-3.gguf", gguf(10)}, {"m-3-of-3.gguf", gguf(10)}},
     "m-2-of-3.gguf",
     fail("This is shard 2 of 3. Select the first GGUF shard: m-1-of-3.gguf")},
    {"CountOf300",
     {{"m-001-of-300.gguf", gguf(10)}},
     "m-001-of-300.gguf",
     fail("Invalid split GGUF shard numbering: m-001-of-300.gguf")},
    {"ShardNumberZero",
     {{"m-0-of-2.gguf", gguf(10)}},
     "m-0-of-2.gguf",
     fail("Invalid split GGUF shard numbering: m-0-of-2.gguf")},
    {"CountWithALetterIsASingleFile", {{"m-1-of-2x.gguf", gguf(12)}}, "m-1-of-2x.gguf", 12},
    {"CountOfOne", {{"m-1-of-1.gguf", gguf(8)}}, "m-1-of-1.gguf", 8},
    {"HugeCount",
     {{"m-1-of-99999999999999999999.gguf", gguf(8)}},
     "m-1-of-99999999999999999999.gguf",
     fail("Invalid split GGUF shard count: m-1-of-99999999999999999999.gguf")},
    {"EmptyShardCountsAsMissing",
     {{"m-1-of-3.gguf", gguf(10)}, {"m-2-of-3.gguf", ""}},
     "m-1-of-3.gguf",
     fail("Split GGUF incomplete: missing 2 of 3 file(s): m-2-of-3.gguf, m-3-of-3.gguf. Place "
          "all 3 GGUF shards in the same folder: {folder}")},
    {"ShardWithWrongMagic",
     {{"m-1-of-2.gguf", gguf(10)}, {"m-2-of-2.gguf", "GGML-more"}},
     "m-1-of-2.gguf",
     fail("Invalid GGUF header in {folder}/m-2-of-2.gguf. Re-download the affected shard.")},
    {"WrongMagic",
     {{"model.gguf", "GGML and more"}},
     "model.gguf",
     fail("Invalid GGUF header in {folder}/model.gguf. Re-download the affected shard.")},
    {"TooShort",
     {{"model.gguf", "GG"}},
     "model.gguf",
     fail("Truncated GGUF shard {folder}/model.gguf: failed to fill whole buffer")},
    {"EmptyFile",
     {{"model.gguf", ""}},
     "model.gguf",
     fail("GGUF model file is empty or is not a file: {folder}/model.gguf")},
    {"NotGguf",
     {{"model.bin", gguf(10)}},
     "model.bin",
     fail("Selected model must be a .gguf file: model.bin")},
};

// The temporary folder comes from TempAppDataTest and the case from WithParamInterface, because
// the first base is not itself a parameterised test.
class SplitGgufTest : public vellumo::testing::TempAppDataTest,
                      public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitGgufTest, ValidatesTheModelAndItsShards) {
  const fs::path folder = root() / "models";
  for (const auto& file : GetParam().files) {
    write_text(folder / file.name, file.bytes);
  }
  // Copied because the table is built before the folder is known. Errors get the real path filled
  // in here, while expected sizes are used as they stand.
  auto expected = GetParam().expected;
  if (!expected) {
    expected = fail(with_folder(expected.error(), "{folder}", folder));
  }

  // Compares the whole result, so a case fails on a wrong size, on a changed error text, and on a
  // success where an error was due.
  EXPECT_EQ(validate_gguf_model(folder / GetParam().selected), expected);
}

// The `test` text becomes part of the GoogleTest name, so it must be unique in the table and hold
// just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SplitGgufTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& test_param) { return std::string(test_param.param.test); });

// The numbers are kept as text and not as integers, which is how the zero padding survives.
TEST(GgufShardNameTest, RebuildsNamesInTheSelectedForm) {
  const auto name = parse_gguf_shard_name("Big-Model-00001-of-00003.GGUF");
  // An assertion and not an expectation, since the lines below dereference the optional.
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, (GgufShardName{"Big-Model", "00001", "00003", ".GGUF"}));
  // Asking for shard 3 gives "00003", padded to the five digits of the parsed name, and the
  // capital extension is kept. On a case-sensitive disk any other spelling would name a different
  // file.
  EXPECT_EQ(gguf_shard_file_name(*name, 3), "Big-Model-00003-of-00003.GGUF");
  // A name with no number before "of", one with an empty number and one with another extension are
  // not shard names.
  EXPECT_FALSE(parse_gguf_shard_name("model-of-3.gguf"));
  EXPECT_FALSE(parse_gguf_shard_name("m--of-3.gguf"));
  EXPECT_FALSE(parse_gguf_shard_name("m-1-of-3.bin"));
}

class ModelFileInfoTest : public vellumo::testing::TempAppDataTest {};

// The file is 5,242,880 bytes of "x", so it has no magic and fails validation, yet its record must
// still carry the real size. This keeps model_file_info independent of validate_gguf_model's
// verdict.
TEST_F(ModelFileInfoTest, DamagedModelStillHasItsOwnSize) {
  const fs::path path = root() / "broken.gguf";
  write_text(path, std::string(5 * 1024 * 1024, 'x'));

  EXPECT_FALSE(validate_gguf_model(path));
  EXPECT_EQ(model_file_info(path), (ModelFileInfo{path.string(), "broken.gguf", 5 * 1024 * 1024}));
}

// Path and name are those of the selected first shard, while the size is that of the whole model:
// 10 + 30 = 40.
TEST_F(ModelFileInfoTest, SplitModelCountsEveryShard) {
  write_gguf(root() / "m-1-of-2.gguf", 10);
  write_gguf(root() / "m-2-of-2.gguf", 30);

  EXPECT_EQ(model_file_info(root() / "m-1-of-2.gguf"),
            (ModelFileInfo{(root() / "m-1-of-2.gguf").string(), "m-1-of-2.gguf", 40}));
}

// A missing file has to come back as an error, not as a record with a size of zero.
TEST_F(ModelFileInfoTest, MissingFileIsRefused) {
  const auto info = model_file_info(root() / "none.gguf");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Cannot read model file: No such file or directory");
}

// The test creates no files for these cases: the filter gets the path text and the size as
// arguments.
struct PickerCase {
  const char* path;
  std::uint64_t size;
  bool listed;
};

TEST(QuickModelPickerTest, ListsMainModelsWithinTheBounds) {
  // Both size bounds are inclusive: 6442450944 bytes (6 GiB) and 268435456 bytes (256 MiB) are
  // listed, and one byte beyond either is not. The remaining cases use 1 GiB, well inside the
  // bounds, so their answer depends on the path alone. A folder named MTP rules a file out just as
  // the file prefix does, and of a split model just the first shard is listed, so the model
  // appears once.
  const PickerCase cases[] = {
      {"/m/model.gguf", 6442450944, true},
      {"/m/model.gguf", 6442450945, false},
      {"/m/model.GGUF", 268435456, true},
      {"/m/model.gguf", 268435455, false},
      {"/m/mmproj-model.gguf", 1 << 30, false},
      {"/m/mtp-model.gguf", 1 << 30, false},
      {"/m/MTP/model.gguf", 1 << 30, false},
      {"/m/model-00002-of-00003.gguf", 1 << 30, false},
      {"/m/model-00003-of-00003.gguf", 1 << 30, false},
      {"/m/model-00001-of-00003.gguf", 1 << 30, true},
      {"/m/model.bin", 1 << 30, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_listable_main_gguf(c.path, c.size), c.listed) << c.path << " " << c.size;
  }
}

// `expected` has three outcomes: a path, an empty optional when no projector applies, and an error
// when a projector was found but cannot be used.
struct ProjectorCase {
  const char* test;
  std::string model;                            // relative to the test's root
  std::vector<FilePlan> files;                  // relative to the test's root
  Result<std::optional<std::string>> expected;  // relative to the root; "{models}" in errors
};

void PrintTo(const ProjectorCase& c, std::ostream* os) { *os << c.test; }

std::string projector(std::size_t size) { return gguf(size); }

constexpr std::size_t kMiB = 1024 * 1024;

// The order of preference differs by model. For Qwen3.8 a damaged f16 file ends the search with an
// error, though a good bf16 lies beside it, while for Qwen3.5 the BF16 file wins over f16. A
// projector of 512 KiB is called incomplete and one of 1 MiB is accepted, so the wrong-magic case
// uses a full 1 MiB to get past the size check. The Talvo projector lies in a folder two levels
// above the model's own.
const ProjectorCase kProjectorCases[] = {
    {"Qwen38FindsBf16",
     "models/Qwen3.8-27B-Q4.gguf",
     {{"models/mmproj-Qwen3.8-27B-bf16.gguf", projector(kMiB)}},
     std::optional<std::string>("models/mmproj-Qwen3.8-27B-bf16.gguf")},
    {"DamagedF16BesideAGoodBf16",
     "models/qwen3.8-27b-q4.gguf",
     {{"models/mmproj-Qwen3.8-27B-f16.gguf", projector(512 * 1024)},
      {"models/mmproj-Qwen3.8-27B-bf16.gguf", projector(kMiB)}},
     fail("Vision projector is incomplete: {models}/mmproj-Qwen3.8-27B-f16.gguf")},
    {"Qwen35PrefersBF16",
     "models/Qwen3.5-4B-x.gguf",
     {{"models/mmproj-Qwen3.5-4B-BF16.gguf", projector(kMiB)},
      {"models/mmproj-Qwen3.5-4B-f16.gguf", projector(kMiB)}},
     std::optional<std::string>("models/mmproj-Qwen3.5-4B-BF16.gguf")},
    {"ProjectorWithWrongMagic",
     "models/Qwen3.5-4B-x.gguf",
     {{"models/mmproj-Qwen3.5-4B-BF16.gguf", std::string(kMiB, 'x')}},
     fail("Invalid GGUF header in {models}/mmproj-Qwen3.5-4B-BF16.gguf. Re-download the "
          "affected shard.")},
    {"TalvoLooksInTheQwen4Folder",
     "a/b/Talvo-v2-Q4_K_M.gguf",
     {{"Qwen4-35B-A3B-Uncensored/mmproj-Qwen4-35B-A3B-Uncensored-BF16.gguf", projector(kMiB)}},
     std::optional<std::string>(
         "Qwen4-35B-A3B-Uncensored/mmproj-Qwen4-35B-A3B-Uncensored-BF16.gguf")},
    {"NemotronExactName",
     "m/nvidia-nemotron-3.5-bolt-74b-a9b-24gb.gguf",
     {{"m/mmproj-NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf", projector(kMiB)}},
     std::optional<std::string>("m/mmproj-NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf")},
    {"Qwen4ExactNameWithoutProjector",
     "m/Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf",
     {},
     std::optional<std::string>()},
    {"UnknownModel",
     "m/llama.gguf",
     {{"m/mmproj-Qwen3.8-27B-f16.gguf", projector(kMiB)}},
     std::optional<std::string>()},
};

class VisionProjectorTest : public vellumo::testing::TempAppDataTest,
                            public ::testing::WithParamInterface<ProjectorCase> {};

TEST_P(VisionProjectorTest, FollowsTheTable) {
  for (const auto& file : GetParam().files) {
    write_text(root() / file.name, file.bytes);
  }
  // Starts as a success without a projector, the outcome left in place when neither branch below
  // applies.
  Result<std::optional<fs::path>> expected = std::nullopt;
  if (!GetParam().expected) {
    expected = fail(with_folder(GetParam().expected.error(), "{models}", root() / "models"));
  } else if (*GetParam().expected) {
    // The first dereference opens the Result and the second the optional inside it. The branches
    // above have already checked both.
    expected = std::optional(root() / **GetParam().expected);
  }

  EXPECT_EQ(match_vision_projector(root() / GetParam().model), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VisionProjectorTest, ::testing::ValuesIn(kProjectorCases),
                         [](const auto& test_param) { return std::string(test_param.param.test); });

TEST(SameModelIdentityTest, ComparesNamesWithoutTheirPackagingEndings) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Names are trimmed, stripped of a packaging ending and compared without regard to case, so
  // "m-moktal-v3.gguf" and "M.moktal" both become "m". The endings themselves are matched in lower
  // case: "Model.GGUF" keeps its ending and differs from "model". A quantisation suffix such as
  // "-q4" stays part of the identity.
  const Case cases[] = {
      {"Model.moktal", "model", true},        {"  model.gguf ", "MODEL", true},
      {"m-moktal-v3.gguf", "M.moktal", true}, {"Model.GGUF", "model", false},
      {"model.MOKTAL", "model", false},       {"model-q4.gguf", "model", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_model_identity(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(normalise_model_identity(" Qwen.gguf "), "qwen");
}

class StagedMoktalServeTest : public vellumo::testing::TempAppDataTest {};

// The expected program sits five levels below its moktal-all-2 folder, counting the file itself.
// Each of the others fails one condition: older, too deep, in a folder without the "moktal-all-"
// prefix, or spelt with capitals.
TEST_F(StagedMoktalServeTest, FindsTheNewestWithinFiveLevels) {
  const fs::path models = root() / "models";
  const fs::path old_one = models / "moktal-all-1" / "bin" / "moktal-serve.exe";
  const fs::path new_one = models / "moktal-all-2" / "a" / "b" / "c" / "d" / "moktal-serve.exe";
  const fs::path too_deep =
      models / "moktal-all-3" / "a" / "b" / "c" / "d" / "e" / "f" / "moktal-serve.exe";
  const fs::path other = models / "moktal-other" / "moktal-serve.exe";
  for (const auto& path : {old_one, new_one, too_deep, other}) {
    write_text(path, "exe");
  }
  // Keeps its fresh write time, which is later than that of the expected file, so it would win if
  // names were compared without regard to case.
  write_text(models / "moktal-all-4" / "Moktal-Serve.exe", "exe");
  // Times are set by hand because files written in quick succession may get equal ones. The two
  // that must be ignored get the newest time, so an error in the depth or folder rule would change
  // the answer.
  const auto now = fs::last_write_time(old_one);
  fs::last_write_time(old_one, now - std::chrono::hours(2));
  fs::last_write_time(new_one, now - std::chrono::hours(1));
  fs::last_write_time(too_deep, now);
  fs::last_write_time(other, now);

  EXPECT_EQ(find_staged_moktal_serve(models), new_one);
  // A models folder that does not exist gives an empty answer and no exception.
  EXPECT_EQ(find_staged_moktal_serve(root() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace vellumo::engine
