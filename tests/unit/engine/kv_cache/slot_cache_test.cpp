// The slot cache: slot file names against SipHash-1-3 vectors computed elsewhere, the token
// count file, the age-based removal, and the promoted save against the test engine.
#include "engine/kv_cache/slot_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/kv_cache/slot_cache_save.h"
#include "platform/files/known_folders.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using vellumo::testing::read_text;
using vellumo::testing::ScopedEnv;
using vellumo::testing::write_text;

// Expected names computed with an independent SipHash-1-3 (zero key) over the documented
// byte layout.
struct NameCase {
  const char* name;
  // The text itself is hashed, so the file does not have to exist for a name to be given.
  const char* path;
  std::uint32_t context;
  const char* kind;
  // Sixteen hex digits of hash, then the context and the kind as they were passed in, joined by
  // dashes.
  const char* file_name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// The first two rows differ in letter case alone and share a name, so case is folded before
// hashing. In the third, a context of 0 is written out like any other number.
const NameCase kNameCases[] = {
    {"MissingFile", "C:\\Models\\Qwen3-Coder.gguf", 32768, "q8_0",
     "3ccee7e8db2ac9b9-32768-q8_0.bin"},
    {"OtherLetterCaseSameName", "c:\\models\\QWEN3-coder.GGUF", 32768, "q8_0",
     "3ccee7e8db2ac9b9-32768-q8_0.bin"},
    {"EngineFingerprint", "/opt/llama/llama-server", 0, "engine", "ec5fce7727eece6e-0-engine.bin"},
};

class SlotCacheFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SlotCacheFileNameTest, MatchesTheVector) {
  EXPECT_EQ(slot_cache_file_name(GetParam().path, GetParam().context, GetParam().kind),
            GetParam().file_name);
}

INSTANTIATE_TEST_SUITE_P(Vectors, SlotCacheFileNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// The file clock may count from another epoch than the system clock, so Unix seconds have to go
// through from_sys.
void set_unix_mtime(const fs::path& path, std::int64_t seconds) {
  const auto when = std::chrono::sys_seconds{std::chrono::seconds{seconds}};
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

TEST(SlotCacheFileNameFileTest, SizeAndLastWriteSecondTakePartAndATouchGivesANewName) {
  // The path is fixed because its text goes into the hash; a folder with a random name would give
  // another file name on each run.
  const fs::path folder = "/tmp/vellumo-slot-vector";
  // Clears what an interrupted earlier run may have left behind.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path model = "/tmp/vellumo-slot-vector/model.gguf";  // the text the vector hashes
  // The length of 1000 takes part in the hash, so changing it calls for new expected names.
  write_text(model, std::string(1000, 'g'));
  set_unix_mtime(model, 1'700'000'000);
  EXPECT_EQ(slot_cache_file_name(model, 8192, "f16"), "730fc420b427fd25-8192-f16.bin");
  // Size and content stay the same and the time moves by one second, so the new hash comes from
  // the write time alone.
  set_unix_mtime(model, 1'700'000'001);
  EXPECT_EQ(slot_cache_file_name(model, 8192, "f16"), "a6f627d32e507129-8192-f16.bin");
  fs::remove_all(folder);
}

struct CountCase {
  const char* name;
  // None and an empty text are separate cases, though both read as 0.
  std::optional<std::string> text;  // none: no count file
  std::uint64_t count;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// Surrounding white space and a leading plus are accepted. Text that is no whole count gives 0, so
// a caller cannot tell a broken file from a missing one. The Largest row is 2^64 - 1; one more
// does not fit and gives 0, not the largest value.
const CountCase kCountCases[] = {
    {"Plain", "1200", 1200},
    {"SpacesAndLineEnd", "  42 \n", 42},
    {"LeadingPlus", "+7", 7},
    {"Missing", std::nullopt, 0},
    {"Empty", "", 0},
    {"Minus", "-42", 0},
    {"LetterAmongDigits", "4a2", 0},
    {"Overflow", "18446744073709551616", 0},
    {"Largest", "18446744073709551615", 18446744073709551615ull},
    {"NotUtf8", "12\xff", 0},
};

class SlotTokenCountTest : public vellumo::testing::TempAppDataTest,
                           public ::testing::WithParamInterface<CountCase> {};

TEST_P(SlotTokenCountTest, ReadsTheCountFile) {
  if (GetParam().text) {
    // The count file is named after the slot file with .tokens added, while the reader is given
    // the slot file's own name.
    write_text(root() / "a.bin.tokens", *GetParam().text);
  }
  EXPECT_EQ(read_slot_token_count(root(), "a.bin"), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotTokenCountTest, ::testing::ValuesIn(kCountCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

class SlotCacheFolderTest : public vellumo::testing::TempAppDataTest {};

TEST_F(SlotCacheFolderTest, AnEmptyNoSlotCacheSwitchStillTurnsTheCacheOff) {
  {
    // The inner block ends this override before the next one starts, so the two do not overlap.
    ScopedEnv unset("VELLUMO_NO_SLOT_CACHE", nullptr);
    EXPECT_TRUE(slot_cache_enabled());
  }
  ScopedEnv empty("VELLUMO_NO_SLOT_CACHE", "");
  // Being set is what counts, not the value.
  EXPECT_FALSE(slot_cache_enabled());
}

TEST_F(SlotCacheFolderTest, TheFolderLiesInTheDataFolderOrElseInThePrivateTemporaryFolder) {
  EXPECT_EQ(slot_cache_dir().value(), local_app_data() / "Vellumo" / "slots");
  // An empty LOCALAPPDATA is treated like a missing one, which leads to the temporary folder and
  // not to a relative path.
  ScopedEnv no_data_folder("LOCALAPPDATA", "");
  EXPECT_EQ(slot_cache_dir().value(), platform::private_temp_dir().value() / "Vellumo" / "slots");
}

TEST_F(SlotCacheFolderTest, OldBinAndStagedFilesGoByAgeOthersStay) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // 14 * 86,400 = 1,209,600 seconds.
  constexpr std::int64_t kDays14 = 14 * 86'400;
  struct File {
    const char* name;
    std::int64_t age;
    bool stays;
  };
  // A file at exactly 14 days stays and one second more removes it. The ending is matched with its
  // letter case, so upper.BIN stays at any age, as do .meta.json and .tokens files. A write time
  // in the future counts as young.
  const File files[] = {
      {"exactly.bin", kDays14, true},
      {"older.bin", kDays14 + 1, false},
      {"upper.BIN", kDays14 + 60, true},
      {"staged.bin-staging", kDays14 + 60, false},
      {"future.bin", -3600, true},
      {"old.bin.meta.json", kDays14 + 60, true},
      {"old.bin.tokens", kDays14 + 60, true},
      {"young.bin", 60, true},
  };
  for (const File& file : files) {
    write_text(root() / file.name, "x");
    // The time is set after the text, because writing renews it.
    set_unix_mtime(root() / file.name, now - file.age);
  }
  prune_slot_cache_files(root(), 14);
  for (const File& file : files) {
    EXPECT_EQ(fs::exists(root() / file.name), file.stays) << file.name;
  }
}

TEST_F(SlotCacheFolderTest, AFolderThatCannotBeListedIsLeftAlone) {
  // The function returns nothing, so a folder that cannot be listed is passed over silently; it
  // must not be created either.
  prune_slot_cache_files(root() / "missing", 14);
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

class SlotCacheSaveTest : public testing::EngineHostFixture {
 protected:
  // Asks engine_ for its port, so start_engine() has to come first.
  Result<std::uint64_t> save(const std::string& file_name) {
    return run(save_kv_slot_promoted(*state_, "req-7", slots_, file_name, engine_->port()));
  }
};

TEST_F(SlotCacheSaveTest, AFirstSavePromotesTheStagedFileAndWritesItsCount) {
  start_engine();
  fill_slot(1200);

  EXPECT_EQ(save("m.bin"), Result<std::uint64_t>(1200));

  // 36 + 530 * 1200 = 636,036 bytes, so the promoted file is the complete one from the engine.
  EXPECT_EQ(fs::file_size(slots_ / "m.bin"), 36u + 530u * 1200u);
  EXPECT_EQ(read_text(slots_ / "m.bin.tokens"), "1200");
  EXPECT_FALSE(fs::exists(slots_ / "m.bin-staging"));
  // The vector also fixes the number of messages at one. The previous count is 0 because no count
  // file existed.
  EXPECT_EQ(messages("kv_slot_cache"),
            std::vector<std::string>{"Saved 1200 KV slot tokens (previous cache held 0); the "
                                     "next matching prefix restores instead of re-prefilling."});
}

TEST_F(SlotCacheSaveTest, ASaveThatIsNotLargerKeepsTheExistingFile) {
  start_engine();
  write_engine_slot_file("m.bin", 5000);
  // The count is written by hand because a missing count file reads as 0, and any save would then
  // look larger than the existing one.
  write_text(slots_ / "m.bin.tokens", "5000");
  // 5000 against 5000 is a tie, and a tie keeps the old file.
  fill_slot(5000);

  // Keeping the old file is still a success: the result is the count that the engine saved.
  EXPECT_EQ(save("m.bin"), Result<std::uint64_t>(5000));

  EXPECT_EQ(read_text(slots_ / "m.bin.tokens"), "5000");
  EXPECT_FALSE(fs::exists(slots_ / "m.bin-staging"));
  EXPECT_EQ(messages("kv_slot_cache"),
            std::vector<std::string>{
                "Kept the existing 5000-token KV prefix; this slot only held 5000 tokens."});
}

struct AnswerCase {
  const char* name;
  ordered_json scenario;
  bool slot_folder;
  // Only the beginning is compared because the JSON parser's own wording may follow it.
  Result<std::uint64_t> saved;  // an error compares by its beginning
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// A count that is fractional or negative is no error but reads as 0. In NulByte the object takes
// 13 bytes, offsets 0 to 12, so the NUL stands at offset 13; it is added as a char because a C
// string would end there. In NestedTooDeep the outer object and 512 arrays make 513 levels, one
// above the limit.
const AnswerCase kAnswerCases[] = {
    {"NotFound",
     {{"slot_answers", {{{"status", 404}, {"body", R"({"error":"gone"})"}}}}},
     true,
     fail("slot save returned HTTP 404 Not Found")},
    {"EngineWithoutSlotFolder", {}, false, fail("slot save returned HTTP 501 Not Implemented")},
    {"FractionalCount", {{"slot_answers", {{{"body", R"({"n_saved":2.5})"}}}}}, true, 0},
    {"NegativeCount", {{"slot_answers", {{{"body", R"({"n_saved":-3})"}}}}}, true, 0},
    {"NotJson",
     {{"slot_answers", {{{"body", "saved"}}}}},
     true,
     fail("slot save returned invalid JSON: ")},
    {"NulByte",
     {{"slot_answers", {{{"body", std::string(R"({"n_saved":5})") + '\0' + "{}"}}}}},
     true,
     fail("slot save returned invalid JSON: NUL byte at offset 13")},
    {"NestedTooDeep",
     {{"slot_answers",
       {{{"body",
          R"({"n_saved":5,"deep":)" + std::string(512, '[') + std::string(512, ']') + "}"}}}}},
     true,
     fail("slot save returned invalid JSON: nesting deeper than 512 levels")},
};

class SlotActionAnswerTest : public SlotCacheSaveTest,
                             public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SlotActionAnswerTest, GivesTheDocumentedResult) {
  start_engine(GetParam().scenario, GetParam().slot_folder);

  const auto saved = save("m.bin");
  // A row with a value has to match exactly, while an error row needs only the same beginning.
  if (GetParam().saved) {
    EXPECT_EQ(saved, GetParam().saved);
  } else {
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(GetParam().saved.error())) << saved.error();
  }

  // This holds for the rows that succeed with 0 as well: such a save promotes nothing and writes
  // no count.
  EXPECT_FALSE(fs::exists(slots_ / "m.bin"));
  EXPECT_FALSE(fs::exists(slots_ / "m.bin.tokens"));
}

INSTANTIATE_TEST_SUITE_P(Answers, SlotActionAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(SlotCacheSaveTest, AnUnreachableEngineIsATransportFailure) {
  // Calls the function directly with port 1, where no engine was started, so the connection fails
  // before there is any HTTP status.
  const auto saved = run(save_kv_slot_promoted(*state_, "req-7", slots_, "m.bin", 1));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("slot save request failed: ")) << saved.error();
}

TEST_F(SlotCacheSaveTest, TheTargetNamesTheLoadedModelWithThePlansKvCache) {
  EXPECT_EQ(current_slot_cache_target(*state_), std::nullopt) << "no model loaded";
  // The target is put together from three separate parts of the state: path and context from the
  // loaded model, the kind from the plan, and the port.
  ASSERT_TRUE(state_->loaded_model.set(
      LoadedModelRequest{.model_path = "C:\\Models\\Qwen3-Coder.gguf", .context = 32768}));
  ASSERT_TRUE(state_->runtime_plan.set(RuntimePlan{.kv_cache = "q8_0"}));
  ASSERT_TRUE(state_->engine_port.write(11440));

  // Path, context and kind are those of the MissingFile row above, so the same name has to come
  // out.
  EXPECT_EQ(current_slot_cache_target(*state_),
            (SlotCacheTarget{.directory = slots_,
                             .file_name = "3ccee7e8db2ac9b9-32768-q8_0.bin",
                             .engine_port = 11440}));
  // A port that can no longer be read gives no target at all, even though model and plan are still
  // there.
  state_->engine_port.poison_for_testing();
  EXPECT_EQ(current_slot_cache_target(*state_), std::nullopt);
}

}  // namespace
}  // namespace vellumo::engine
