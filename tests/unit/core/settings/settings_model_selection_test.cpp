// The saved model selection files: last-model.json, selected-model.txt,
// autoload-saved-model.txt and the two hand-made Nemotron opt-in files.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "core/settings/app_paths.h"
#include "core/settings/autoload_commands.h"
#include "core/settings/model_selection_files.h"
#include "core/settings/path_text.h"
#include "engine/load/last_model_file.h"
#include "engine/plan/nemotron_opt_in_files.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::core {
namespace {

using engine::load_last_model_request;
using engine::load_nemotron_expert_tuning;
using engine::load_safe_nemotron_autorun;
using engine::save_last_model_request;

using nlohmann::json;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Supplies the parts the selection tests share: a model file that really exists, a request that
// fills each field, and the path of last-model.json. Tests save through the production functions,
// then either compare the raw text on disk or load it back, so the file format and the round trip
// are checked separately.
class ModelSelectionFiles : public vellumo::testing::TempAppDataTest {
 protected:
  // The file has to exist on disk, because a saved selection whose model is gone loads as none.
  // Four bytes of content are enough for these tests.
  std::filesystem::path model_file(const char* name = "model.gguf") {
    const auto path = root() / "models" / name;
    write_text(path, "GGUF");
    return path;
  }

  // The projector is left empty here, which the writer turns into a JSON null. Tests that need one
  // set it on the returned copy.
  engine::LoadedModelRequest request_for(const std::filesystem::path& model) {
    return engine::LoadedModelRequest{.model_path = model.string(),
                                      .context = 32768,
                                      .parallel_slots = 2,
                                      .vision_projector_path = std::nullopt,
                                      .flash_attention = true,
                                      .speculative_decoding = false,
                                      .speculative_mode = "off",
                                      .draft_model_path = "",
                                      .draft_tokens = 8,
                                      .performance_mode = "balanced",
                                      .gpu_profile = "single"};
  }

  // value() throws when there is no data folder, so call this only while LOCALAPPDATA still names
  // one.
  std::filesystem::path last_model() { return last_model_request_path().value(); }
};

TEST_F(ModelSelectionFiles, LastModelIsWrittenPrettyInDeclaredOrderAndReadBack) {
  const auto model = model_file();
  const auto request = request_for(model);
  save_last_model_request(request);

  // The path goes through json().dump() so that backslashes or quotes in the temporary folder's
  // name are escaped just as in the file. The rest is literal text, because nlohmann::json sorts
  // object keys by default and would put "context" before "model_path". The comparison therefore
  // fixes key order, two-space indent and the lack of a final line break.
  const std::string expected = "{\n  \"model_path\": " + json(model.string()).dump() +
                               ",\n"
                               "  \"context\": 32768,\n"
                               "  \"parallel_slots\": 2,\n"
                               "  \"vision_projector_path\": null,\n"
                               "  \"flash_attention\": true,\n"
                               "  \"speculative_decoding\": false,\n"
                               "  \"speculative_mode\": \"off\",\n"
                               "  \"draft_model_path\": \"\",\n"
                               "  \"draft_tokens\": 8,\n"
                               "  \"performance_mode\": \"balanced\",\n"
                               "  \"gpu_profile\": \"single\"\n"
                               "}";
  EXPECT_EQ(read_text(last_model()).value(), expected);
  EXPECT_EQ(load_last_model_request(), request);
}

// One text for last-model.json and whether it must load. The text is a std::string because most
// rows are joined from kRequired at run time.
struct DecodeCase {
  const char* name;
  std::string text;
  bool decodes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Leaves out model_path and gpu_profile, which the rows add or omit themselves, and the projector
// key, which may be missing. It must stay above kDecodeCases: both are built at run time, in the
// order they are defined.
const std::string kRequired =
    "\"context\": 4096, \"parallel_slots\": 2, \"flash_attention\": true, "
    "\"speculative_decoding\": false, "
    "\"speculative_mode\": \"off\", \"draft_model_path\": \"\", \"draft_tokens\": 0, "
    "\"performance_mode\": \"fast\"";

// "M" stands for the path of a model file that the test creates. 4294967296 is 2^32, one more than
// an unsigned 32-bit number can hold, so that context is refused rather than wrapped to 0. A plain
// array is accepted when it has exactly one element for each of the eleven fields in declared
// order, with null in fourth place for the projector; a twelfth element makes it fail.
const DecodeCase kDecodeCases[] = {
    {"AllRequiredKeys", "{\"model_path\": \"M\", " + kRequired + ", \"gpu_profile\": \"single\"}",
     true},
    {"UnknownKeyIgnored",
     "{\"model_path\": \"M\", " + kRequired + ", \"gpu_profile\": \"single\", \"extra\": [1]}",
     true},
    {"MissingGpuProfile", "{\"model_path\": \"M\", " + kRequired + "}", false},
    {"MissingParallelSlots",
     "{\"model_path\": \"M\", \"context\": 4096, \"flash_attention\": true, "
     "\"speculative_decoding\": false, \"speculative_mode\": \"off\", \"draft_model_path\": "
     "\"\", \"draft_tokens\": 0, \"performance_mode\": \"fast\", \"gpu_profile\": \"s\"}",
     false},
    {"ContextOf2To32",
     "{\"model_path\": \"M\", \"context\": 4294967296, \"parallel_slots\": 1, "
     "\"flash_attention\": true, \"speculative_decoding\": false, \"speculative_mode\": "
     "\"off\", \"draft_model_path\": \"\", \"draft_tokens\": 0, \"performance_mode\": "
     "\"fast\", \"gpu_profile\": \"s\"}",
     false},
    {"RepeatedKey",
     "{\"model_path\": \"M\", \"model_path\": \"M\", " + kRequired + ", \"gpu_profile\": \"s\"}",
     false},
    {"NegativeContext",
     "{\"model_path\": \"M\", \"context\": -1, \"parallel_slots\": 1, \"flash_attention\": true, "
     "\"speculative_decoding\": "
     "false, \"speculative_mode\": \"off\", \"draft_model_path\": \"\", \"draft_tokens\": 0, "
     "\"performance_mode\": \"fast\", \"gpu_profile\": \"s\"}",
     false},
    {"FractionalDraftTokens",
     "{\"model_path\": \"M\", \"context\": 1, \"parallel_slots\": 1, \"flash_attention\": true, "
     "\"speculative_decoding\": "
     "false, \"speculative_mode\": \"off\", \"draft_model_path\": \"\", \"draft_tokens\": 1.5, "
     "\"performance_mode\": \"fast\", \"gpu_profile\": \"s\"}",
     false},
    {"ArrayOfEleven", "[\"M\", 4096, 1, null, true, false, \"off\", \"\", 0, \"fast\", \"single\"]",
     true},
    {"ArrayOfTwelve",
     "[\"M\", 4096, 1, null, true, false, \"off\", \"\", 0, \"fast\", \"single\", 0]", false},
    {"NotJson", "model_path=M", false},
};

class LastModelDecoding : public vellumo::testing::TempAppDataTest,
                          public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(LastModelDecoding, AFileThatFailsToDecodeCountsAsAbsent) {
  const DecodeCase& c = GetParam();
  // The model exists in each case, so a row that expects failure cannot pass merely because its
  // model file is absent.
  const auto model = root() / "M.gguf";
  write_text(model, "GGUF");
  std::string text = c.text;
  // The search includes the quotes, hence the length of 3 in the replacement. NotJson holds M
  // without quotes, so nothing is found and its text is written unchanged.
  if (const auto at = text.find("\"M\""); at != std::string::npos) {
    // dump() supplies the surrounding quotes again and escapes the path.
    text.replace(at, 3, json(model.string()).dump());
  }
  write_text(last_model_request_path().value(), text);
  EXPECT_EQ(load_last_model_request().has_value(), c.decodes);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, which binds the name column of the table.
INSTANTIATE_TEST_SUITE_P(Cases, LastModelDecoding, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ModelSelectionFiles, LastModelWithoutAProjectorKeyHasNoProjector) {
  const auto model = model_file();
  // The projector is the one key here that may be left out: the same text without gpu_profile is
  // refused in kDecodeCases.
  write_text(last_model(), "{\"model_path\": " + json(model.string()).dump() + ", " + kRequired +
                               ", \"gpu_profile\": \"single\"}");
  const auto request = load_last_model_request().value();
  EXPECT_EQ(request.parallel_slots, 2u);
  EXPECT_EQ(request.vision_projector_path, std::nullopt);
}

TEST_F(ModelSelectionFiles, LastModelWithAProjectorIsReadBackWhole) {
  auto request = request_for(model_file());
  // No file is created at this path. The request still loads, so only the model itself has to
  // exist, not its projector.
  request.vision_projector_path = (root() / "mmproj.gguf").string();
  save_last_model_request(request);
  EXPECT_EQ(load_last_model_request(), request);
}

TEST_F(ModelSelectionFiles, ModelPathThatIsNotUnicodeLeavesThePreviousFile) {
  const auto request = request_for(model_file());
  save_last_model_request(request);
  auto bad = request;
  // The byte 0xFF never occurs in UTF-8, so this path cannot be written as JSON text. The earlier
  // file must survive, which means a failed save may not empty or replace it first.
  bad.model_path += "\xff";
  save_last_model_request(bad);
  EXPECT_EQ(load_last_model_request(), request);
}

TEST_F(ModelSelectionFiles, LastModelOfADeletedModelIsNotOffered) {
  const auto model = model_file();
  save_last_model_request(request_for(model));
  // Existence is checked when loading, not just when saving: the JSON file is still there and well
  // formed, yet its request is withheld.
  std::filesystem::remove(model);
  EXPECT_EQ(load_last_model_request(), std::nullopt);
}

TEST_F(ModelSelectionFiles, WithoutLocalAppDataNothingIsSavedOrRead) {
  const auto model = model_file();
  vellumo::testing::set_env("LOCALAPPDATA", "");
  // Saving the last model without a data folder passes quietly, whereas saving the selected model
  // below reports an error to its caller.
  save_last_model_request(request_for(model));
  EXPECT_EQ(load_last_model_request(), std::nullopt);
  EXPECT_EQ(load_selected_model_path(), std::nullopt);
  auto saved = save_selected_model_path(model);
  // ASSERT rather than EXPECT, because error() may be read only when there is no value.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Local app directory unavailable");
  // Shows that nothing was written to the former folder either. is_empty throws for a path that
  // does not exist, so the fixture's folder must still be there.
  EXPECT_TRUE(std::filesystem::is_empty(local_app_data()));
}

TEST_F(ModelSelectionFiles, SelectedModelIsStoredAsTextAndReadTrimmed) {
  const auto model = model_file();
  ASSERT_TRUE(save_selected_model_path(model));
  // The file holds the bare path, with no quotes, JSON or line break.
  EXPECT_EQ(read_text(selected_model_path_file().value()).value(), model.string());

  // Blanks at both ends and a Windows line break, as an editor may leave them, must not become
  // part of the path.
  write_text(selected_model_path_file().value(), "  " + model.string() + "\r\n");
  EXPECT_EQ(load_selected_model_path(), model);
}

TEST_F(ModelSelectionFiles, SelectedModelThatIsGoneOrEmptyOrNotUtf8IsNone) {
  const auto file = selected_model_path_file().value();
  // The text is a proper path, but no such file was created.
  write_text(file, (root() / "gone.gguf").string());
  EXPECT_EQ(load_selected_model_path(), std::nullopt);
  // Not an empty file: it becomes empty only after trimming, and must not be taken as a path.
  write_text(file, " \n");
  EXPECT_EQ(load_selected_model_path(), std::nullopt);
  // Bytes that are not UTF-8, naming a file that exists when read as the system's narrow text.
  const auto latin1 = model_file("caf\xe9.gguf");
  // 0xE9 opens a three-byte sequence in UTF-8, but the next byte is a full stop, so the text is
  // invalid. The folder is converted separately, which leaves the file name as the only bad part.
  write_text(file, path_to_utf8_lossy(latin1.parent_path()) + "/caf\xe9.gguf");
  EXPECT_EQ(load_selected_model_path(), std::nullopt);
}

struct AutoloadCase {
  const char* name;
  // nullopt means that no file is written, while an empty string means a file with no content.
  // Both leave autoload on, but they take different paths through the reader.
  std::optional<std::string> file;
  bool enabled;
};

void PrintTo(const AutoloadCase& c, std::ostream* os) { *os << c.name; }

// Autoload is on unless the file says exactly 0, apart from a line break after it. The content is
// compared as text and not as a number, so "00" does not switch it off, and neither does the word
// "false".
const AutoloadCase kAutoloadCases[] = {
    {"Missing", std::nullopt, true},
    {"Zero", "0", false},
    {"ZeroAndLineBreak", "0\n", false},
    {"One", "1", true},
    {"False", "false", true},
    {"DoubleZero", "00", true},
    {"Empty", "", true},
};

class AutoloadFile : public vellumo::testing::TempAppDataTest,
                     public ::testing::WithParamInterface<AutoloadCase> {};

TEST_P(AutoloadFile, OnlyAZeroSwitchesAutoloadOff) {
  if (GetParam().file) {
    write_text(autoload_saved_model_file().value(), *GetParam().file);
  }
  // The plain function and the command must agree, so each row is put to both.
  EXPECT_EQ(autoload_saved_model_enabled(), GetParam().enabled);
  EXPECT_EQ(get_autoload_saved_model(json::object()).value(),
            json({{"enabled", GetParam().enabled}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoloadFile, ::testing::ValuesIn(kAutoloadCases),
                         [](const auto& test) { return std::string(test.param.name); });

class AutoloadCommands : public vellumo::testing::TempAppDataTest {};

TEST_F(AutoloadCommands, SetWritesOneCharacterAndGetReadsItBack) {
  auto off = set_autoload_saved_model(json{{"enabled", false}});
  // The streamed error() is evaluated only if the assertion fails, so it is not touched on
  // success.
  ASSERT_TRUE(off) << off.error();
  // The command answers with the state it has just stored, in the same form that the get command
  // uses.
  EXPECT_EQ(off->dump(), R"({"enabled":false})");
  EXPECT_EQ(read_text(autoload_saved_model_file().value()).value(), "0");
  EXPECT_EQ(get_autoload_saved_model(json::object())->dump(), R"({"enabled":false})");

  ASSERT_TRUE(set_autoload_saved_model(json{{"enabled", true}}));
  EXPECT_EQ(read_text(autoload_saved_model_file().value()).value(), "1");
  EXPECT_EQ(get_autoload_saved_model(json::object())->dump(), R"({"enabled":true})");
}

TEST_F(AutoloadCommands, WithoutLocalAppDataSetFailsAndGetAnswersEnabled) {
  vellumo::testing::set_env("LOCALAPPDATA", "");
  auto set = set_autoload_saved_model(json{{"enabled", false}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Local app directory unavailable");
  // With no folder to read from, the answer is the same default as for a missing file. The refused
  // false leaves no trace.
  EXPECT_EQ(get_autoload_saved_model(json::object())->dump(), R"({"enabled":true})");
}

TEST_F(AutoloadCommands, AFolderThatCannotBeMadeIsReported) {
  // An ordinary file takes the name the folder needs, so creating the directory fails whatever
  // rights the user has.
  write_text(local_app_data() / "Vellumo", "a file, not a folder");
  auto set = set_autoload_saved_model(json{{"enabled", true}});
  ASSERT_FALSE(set);
  // Only the fixed start of the message is compared; the whole message is printed if the check
  // fails.
  EXPECT_TRUE(set.error().starts_with("Cannot prepare autoload state directory: ")) << set.error();
}

TEST_F(AutoloadCommands, ABadArgumentIsRefusedBeforeTheBodyRuns) {
  // The string "false" instead of the boolean. It must be neither converted nor treated as true.
  auto set = set_autoload_saved_model(json{{"enabled", "false"}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(),
            "invalid args `enabled` for command `set_autoload_saved_model`: expected a boolean, "
            "found a string");
  // The missing file is the proof that the argument was refused before anything was stored.
  EXPECT_FALSE(std::filesystem::exists(autoload_saved_model_file().value()));
}

class NemotronOptIns : public vellumo::testing::TempAppDataTest {
 protected:
  // 21474836480 bytes. The ULL suffix makes the product 64 bits wide; as plain int it would
  // overflow.
  static constexpr std::uintmax_t kTwentyGiB = 20ULL * 1024 * 1024 * 1024;

  // A sparse file of the benchmarked model's name and size.
  std::filesystem::path benchmark_model() {
    const auto path = root() / "models" / "NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf";
    // resize_file works only on an existing file, so an empty one is created first and then grown.
    // The added range reads as zeros.
    write_text(path, "");
    std::filesystem::resize_file(path, kTwentyGiB);
    return path;
  }

  // `enabled` is JSON source text, not a value, so a test can write the boolean true or the string
  // "true" with the same helper.
  void write_autorun(std::string_view enabled, const std::string& model_path) {
    write_text(safe_nemotron_autorun_path().value(),
               json{{"enabled", json::parse(enabled)}, {"modelPath", model_path}}.dump());
  }
};

TEST_F(NemotronOptIns, AutorunIsHonouredForTheBenchmarkModelComparedWithoutAsciiCase) {
  const auto model = benchmark_model();
  std::string upper = model.string();
  for (auto& c : upper) {
    // toupper is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative, hence the cast to unsigned char.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  write_autorun("true", model.string());
  // The answer is the path as spelled in the opt-in file, not the upper-case argument. On a
  // case-sensitive file system only that spelling names the real file.
  EXPECT_EQ(load_safe_nemotron_autorun(upper), model.string());
  EXPECT_EQ(load_safe_nemotron_autorun(std::nullopt), std::nullopt) << "no setting, no autorun";
}

TEST_F(NemotronOptIns, AutorunNeedsTheBooleanTrueAMatchingPathAndTheProfile) {
  const auto model = benchmark_model();
  // Each of the three steps breaks one condition while the others hold. Here it is the type: a
  // string in place of the boolean.
  write_autorun("\"true\"", model.string());
  EXPECT_EQ(load_safe_nemotron_autorun(model.string()), std::nullopt);

  write_autorun("true", model.string());
  // The opt-in is valid again, and only the path differs, by one character.
  EXPECT_EQ(load_safe_nemotron_autorun(model.string() + "x"), std::nullopt);

  // The opt-in written above still matches the path, so the size alone now turns the autorun down.
  std::filesystem::resize_file(model, 1024);
  EXPECT_EQ(load_safe_nemotron_autorun(model.string()), std::nullopt);
}

TEST_F(NemotronOptIns, ExpertTuningNeedsLoadModeExactlyNone) {
  const auto path = nemotron_expert_tuning_path().value();
  // No file has been written yet, and a missing one means no tuning.
  EXPECT_FALSE(load_nemotron_expert_tuning());
  // The extra "note" key is ignored, as unknown keys are in last-model.json.
  write_text(path, R"({"enabled": true, "loadMode": "none", "note": 1})");
  EXPECT_TRUE(load_nemotron_expert_tuning());
  // The mode is compared with its letter case, unlike the model path of the autorun.
  write_text(path, R"({"enabled": true, "loadMode": "None"})");
  EXPECT_FALSE(load_nemotron_expert_tuning());
  // The number 1 does not count as true.
  write_text(path, R"({"enabled": 1, "loadMode": "none"})");
  EXPECT_FALSE(load_nemotron_expert_tuning());
}

}  // namespace
}  // namespace vellumo::core
