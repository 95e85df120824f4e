// The readers of the records that come back from the window or from files: what they fill
// in, what they refuse, and the record names in their errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/json_write.h"
#include "core/app_update_status_json.h"
#include "core/decision_settings.h"
#include "core/pinned_artifact.h"
#include "core/settings/path_text.h"
#include "core/window_layout/window_layout_record.h"
#include "engine/load/runtime_info_json.h"
#include "engine/plan/runtime_plan_json.h"
#include "gpu/vgpu_config_record.h"
#include "gpu/vgpu_settings_file.h"
#include "support/invalid_unicode_path.h"

namespace vellumo::core {
namespace {

using engine::parse_runtime_info;
using engine::parse_runtime_plan;
using engine::runtime_info_json;
using engine::runtime_plan_json;
using gpu::parse_vgpu_config;
using gpu::read_vgpu_config;

using nlohmann::json;

// What a reader made of its input: the record written back as compact JSON, or "error: ...".
template <class T, class Write>
std::string outcome(const Result<T>& read, Write&& write) {
  // Exactly one branch runs: the writer needs the record of a successful read, and error() is
  // asked for only after a refusal. The "error: " prefix keeps the two apart in one string, since
  // each record here is written as a JSON object that begins with a brace. One text comparison can
  // therefore check both kinds of case.
  return read ? to_compact(write(*read)) : "error: " + read.error();
}

// One row of the table. Rows are filled by position, and input and outcome are both strings, so
// swapping those two still compiles and only shows up as a failing test.
struct ReaderCase {
  // Becomes the last part of the GoogleTest name, so it has to be unique in the table and made of
  // letters, digits and underscores only.
  const char* name;
  // Holds one of the small functions below. They share this signature so that readers with
  // different record types fit in one table.
  std::function<std::string(std::string_view)> read;  // from JSON text
  std::string input;
  // The whole expected text. For a record that includes key order and number format; for a refusal
  // it is the full message after "error: ".
  std::string outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReaderCase. Without it, a failure message would show the row as raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// Gives the reader the raw text, which is what lets it notice a repeated key such as "mode" twice.
// The parsed form used by vgpu_config_argument has already been reduced to one value per key.
std::string vgpu_config(std::string_view text) {
  return outcome(parse_vgpu_config(text), gpu::vgpu_config_to_json);
}

// The same record read from a JSON value that is already parsed. The row's text must be valid
// JSON, because json::parse throws on anything else and the case would then end in an exception
// instead of an "error: " string.
std::string vgpu_config_argument(std::string_view text) {
  return outcome(read_vgpu_config(json::parse(text)), gpu::vgpu_config_to_json);
}

// Stricter than the vGPU reader: an unknown key is refused, and an array must have exactly 6
// values. Two keys may be left out: autoToolRanking then reads as true and visionIdleSeconds as
// null. The name in its errors is Settings.
std::string decision_settings(std::string_view text) {
  return outcome(parse_decision_settings(text), decision_settings_json);
}

// A repeated key is reported before missing fields and without the path to it. The row with "left"
// twice inside "work" also lacks "normal" and "scale", yet its error is only: struct Layout:
// repeated key "left". Other faults in a rectangle do name the path, as in field "work": struct
// Rect: missing field "left".
std::string layout(std::string_view text) { return outcome(parse_layout(text), layout_json); }

// Coordinates are signed 32-bit. The row uses 2147483648, one more than the largest such value,
// and expects a refusal instead of a wrapped negative number.
std::string rect(std::string_view text) { return outcome(read_rect(json::parse(text)), rect_json); }

// The messages of this reader carry no record name, unlike those of the other readers here. A
// length given as the text "4096" or as -1 gets the same message as a missing one, and unknown
// keys such as "sha" are dropped when the record is written back.
std::string pinned_artifact(std::string_view text) {
  return outcome(read_pinned_artifact(json::parse(text)), pinned_artifact_json);
}

// Accepts an object or an array of exactly 24 values; both forms are written back as the object.
// An unknown key is no error by itself: the row without "rationale" also has an "extra" key, and
// only the missing field is reported.
std::string runtime_plan(std::string_view text) {
  return outcome(parse_runtime_plan(text), runtime_plan_json);
}

// Errors of nested records are chained from the outside in: RuntimeInfo, field "runtimePlan",
// RuntimePlan, field "threads". Nested records may also be arrays: in the row with contextWindow
// 4294967296, one past the unsigned 32-bit range, the backend is given as five values and passes,
// so the error is about contextWindow.
std::string runtime_info(std::string_view text) {
  return outcome(parse_runtime_info(text), runtime_info_json);
}

// Optional fields given as null count as absent and are left out of the written record. In the
// array form the positions decide: the seventh and eighth values, 10 and 10, become downloaded and
// contentLength, and the ninth, 100, becomes percent. Percent must fit in 8 unsigned bits, so 256
// is refused.
std::string app_update_status(std::string_view text) {
  return outcome(parse_app_update_status(text), app_update_status_json);
}

constexpr char kDefaultVgpu[] =
    R"({"mode":"single","thermalProtection":false,"p100CoolingVerified":false,"warningC":75,)"
    R"("criticalC":80,"recoveryC":70,"idleUnloadMinutes":0,"cpuFallbackOnCritical":false})";
// Serves as both input and expected output, so it must already be in the writer's own form: no
// spaces, the writer's key order, "monitor" present as null and the scale written as 1.0, not 1.
constexpr char kLayout[] =
    R"({"version":1,"monitor":null,"monitor_origin":[0,0],"work":{"left":0,"top":0,)"
    R"("right":1920,"bottom":1040},"normal":{"left":240,"top":40,"right":1680,"bottom":1000},)"
    R"("scale":1.0,"maximized":false,"fullscreen":false,"decorated":true})";
// A fragment, not valid JSON by itself. It has no comma at either end, so the rows around it
// supply both.
constexpr char kLayoutRects[] = R"("work":{"left":0,"top":0,"right":1920,"bottom":1040},)"
                                R"("normal":{"left":240,"top":40,"right":1680,"bottom":1000})";

// Input and expected output of the round trip, and the expected form of kPlanValues as well. All
// 24 keys are present, including the two vision fields as null, because this writer keeps empty
// optional fields.
constexpr char kPlan[] =
    R"({"performanceMode":"max","gpuOffload":"full","ramStrategy":"mmap","kvCache":"f16",)"
    R"("threads":8,"threadsBatch":8,"batchSize":512,"ubatchSize":512,"parallelSlots":1,)"
    R"("visionProjector":null,"visionPlacement":null,"fitTargetMib":0,"nCpuMoe":0,)"
    R"("thermalDerate":false,"lowVramMode":false,"speculativeDecoding":false,)"
    R"("speculativeMode":"off","draftModelName":"","draftTokens":0,"gpuWeightsFirst":true,)"
    R"("kvOffload":true,"promptCacheRamMib":0,"promptCacheReuseTokens":0,"rationale":"r"})";
// The values of kPlan in the same order without their keys. Only the position tells what a value
// means: the fifth is threads, which is where the row with negative threads puts its -1. A new
// plan field needs its value here at the matching place.
constexpr char kPlanValues[] =
    R"(["max","full","mmap","f16",8,8,512,512,1,null,null,0,0,false,false,false,"off","",0,)"
    R"(true,true,0,0,"r"])";
// Stops right after the colon of "runtimePlan", so a row must add a value, either null or a plan,
// and then kInfoTail. For example, head + kPlanValues + tail is read and must come back as head +
// kPlan + tail.
constexpr char kInfoHead[] =
    R"({"publicApiBase":"a","internalLlamaBase":"b","backend":{"mode":"local","baseUrl":"u",)"
    R"("apiKey":"","model":"m","llamaServerPath":""},"selectedModel":null,"runningModel":null,)"
    R"("llamaServerFound":false,"contextWindow":4096,"modelRunning":false,"modelReady":false,)"
    R"("modelLoadActive":false,"runtimePlan":)";
// Starts with a comma, so whatever comes before it must end in a complete value.
constexpr char kInfoTail[] =
    R"(,"engineLogPath":"e.log","appVersion":"0.7.34","engineName":"llama-server",)"
    R"("buildRevision":null,"lastEventMs":7})";
// Has only the one optional field that is set. Absent fields are not written as null, so the text
// comes back unchanged.
constexpr char kUpdateStatus[] =
    R"({"status":"error","currentVersion":"0.7.34","manual":true,"error":"offline"})";

// The readers differ on purpose-built points, so a rule seen in one row must not be carried over
// to another record. Unknown keys are dropped for the vGPU config, the layout and the update
// status but refused for the settings. A short array takes the remaining defaults for the vGPU
// config, while settings and plans refuse it. A rewording of any reader's message must be matched
// here letter by letter.
const ReaderCase kCases[] = {
    {"VgpuConfigEmptyObjectTakesEveryDefault", vgpu_config, "{}", kDefaultVgpu},
    {"VgpuConfigIgnoresUnknownKeys", vgpu_config, R"({"future":1,"warningC":72})",
     R"({"mode":"single","thermalProtection":false,"p100CoolingVerified":false,"warningC":72,)"
     R"("criticalC":80,"recoveryC":70,"idleUnloadMinutes":0,"cpuFallbackOnCritical":false})"},
    {"VgpuConfigShortArrayTakesTrailingDefaults", vgpu_config, R"(["hybrid",true])",
     R"({"mode":"hybrid","thermalProtection":true,"p100CoolingVerified":false,"warningC":75,)"
     R"("criticalC":80,"recoveryC":70,"idleUnloadMinutes":0,"cpuFallbackOnCritical":false})"},
    {"VgpuConfigNineValuesAreRefused", vgpu_config, R"(["single",false,false,75,80,70,0,false,1])",
     "error: struct VgpuConfig: invalid length 9, expected fewer elements in array"},
    {"VgpuConfigRepeatedKey", vgpu_config, R"({"mode":"single","mode":"hybrid"})",
     "error: struct VgpuConfig: repeated key \"mode\""},
    {"VgpuConfigNegativeThreshold", vgpu_config, R"({"warningC":-1})",
     "error: struct VgpuConfig: field \"warningC\": -1 is out of range for an unsigned 32-bit "
     "integer"},
    {"VgpuConfigArgumentThatIsNoRecord", vgpu_config_argument, R"("single")",
     "error: struct VgpuConfig: expected a JSON object or array, found a string"},
    {"SettingsWithoutAutoToolRankingReadItAsTrue", decision_settings,
     R"({"enabled":true,"automatic":false,"profile":"balanced","idleSeconds":300})",
     R"({"enabled":true,"automatic":false,"autoToolRanking":true,"profile":"balanced",)"
     R"("idleSeconds":300,"visionIdleSeconds":null})"},
    {"SettingsArrayOfSixValues", decision_settings, R"([false,true,false,"fast",10,20])",
     R"({"enabled":false,"automatic":true,"autoToolRanking":false,"profile":"fast",)"
     R"("idleSeconds":10,"visionIdleSeconds":20})"},
    {"SettingsWithoutProfile", decision_settings,
     R"({"enabled":true,"automatic":false,"idleSeconds":300})",
     "error: struct Settings: missing field \"profile\""},
    {"SettingsWithAnExtraKey", decision_settings,
     R"({"enabled":true,"automatic":false,"profile":"p","idleSeconds":1,"extra":0})",
     "error: struct Settings: unknown field \"extra\""},
    {"SettingsShortArray", decision_settings, R"([true,false,true,"p",1])",
     "error: struct Settings: invalid length 5, expected struct Settings with 6 elements"},
    {"SettingsLongArray", decision_settings, R"([true,false,true,"p",1,null,2])",
     "error: struct Settings: invalid length 7, expected fewer elements in array"},
    {"SettingsRepeatedKey", decision_settings,
     R"({"enabled":true,"enabled":false,"automatic":false,"profile":"p","idleSeconds":1})",
     "error: struct Settings: repeated key \"enabled\""},
    {"LayoutOfTheFile", layout, kLayout, kLayout},
    {"LayoutWithoutMonitorAndWithUnknownKeys", layout,
     std::string(R"({"version":1,"monitor_origin":[-1920,0],)") + kLayoutRects +
         R"(,"scale":1.5,"maximized":true,"fullscreen":false,"decorated":true,"dpi":144})",
     std::string(R"({"version":1,"monitor":null,"monitor_origin":[-1920,0],)") + kLayoutRects +
         R"(,"scale":1.5,"maximized":true,"fullscreen":false,"decorated":true})"},
    {"LayoutWithoutScale", layout,
     std::string(R"({"version":1,"monitor_origin":[0,0],)") + kLayoutRects +
         R"(,"maximized":true,"fullscreen":false,"decorated":true})",
     "error: struct Layout: missing field \"scale\""},
    {"LayoutOriginOfOneValue", layout,
     std::string(R"({"version":1,"monitor_origin":[0],)") + kLayoutRects +
         R"(,"scale":1.0,"maximized":true,"fullscreen":false,"decorated":true})",
     "error: struct Layout: field \"monitor_origin\": expected an array of two integers"},
    {"LayoutRectWithoutLeft", layout,
     R"({"version":1,"monitor_origin":[0,0],"work":{"top":0,"right":1,"bottom":1},)"
     R"("normal":{"left":0,"top":0,"right":1,"bottom":1},"scale":1.0,"maximized":false,)"
     R"("fullscreen":false,"decorated":true})",
     "error: struct Layout: field \"work\": struct Rect: missing field \"left\""},
    {"LayoutNegativeVersion", layout,
     std::string(R"({"version":-1,"monitor_origin":[0,0],)") + kLayoutRects +
         R"(,"scale":1.0,"maximized":false,"fullscreen":false,"decorated":true})",
     "error: struct Layout: field \"version\": -1 is out of range for an unsigned 32-bit integer"},
    {"LayoutRepeatedKeyInARect", layout,
     R"({"version":1,"monitor_origin":[0,0],"work":{"left":0,"left":1,"top":0,"right":1,)"
     R"("bottom":1}})",
     "error: struct Layout: repeated key \"left\""},
    {"RectBeyond32Bits", rect, R"({"left":2147483648,"top":0,"right":1,"bottom":1})",
     "error: struct Rect: field \"left\": 2147483648 is out of range for a signed 32-bit "
     "integer"},
    {"PinnedArtifact", pinned_artifact, R"({"file":"moktal.bin","bytes":4096,"sha":"x"})",
     R"({"file":"moktal.bin","bytes":4096})"},
    {"PinnedArtifactWithoutFile", pinned_artifact, R"({"bytes":4096})", "error: missing filename"},
    {"PinnedArtifactWithEmptyFile", pinned_artifact, R"({"file":"","bytes":4096})",
     "error: missing filename"},
    {"PinnedArtifactWithTextLength", pinned_artifact, R"({"file":"m.bin","bytes":"4096"})",
     "error: missing artifact length"},
    {"PinnedArtifactWithNegativeLength", pinned_artifact, R"({"file":"m.bin","bytes":-1})",
     "error: missing artifact length"},
    {"RuntimePlanOfTheWindow", runtime_plan, kPlan, kPlan},
    {"RuntimePlanArrayOfTwentyFourValues", runtime_plan, kPlanValues, kPlan},
    {"RuntimePlanShortArray", runtime_plan, R"(["max","full"])",
     "error: struct RuntimePlan: invalid length 2, expected struct RuntimePlan with 24 "
     "elements"},
    {"RuntimePlanWithoutRationale", runtime_plan,
     R"({"performanceMode":"max","gpuOffload":"full","ramStrategy":"mmap","kvCache":"f16",)"
     R"("threads":8,"threadsBatch":8,"batchSize":512,"ubatchSize":512,"parallelSlots":1,)"
     R"("fitTargetMib":0,"nCpuMoe":0,"thermalDerate":false,"lowVramMode":false,)"
     R"("speculativeDecoding":false,"speculativeMode":"off","draftModelName":"","draftTokens":0,)"
     R"("gpuWeightsFirst":true,"kvOffload":true,"promptCacheRamMib":0,)"
     R"("promptCacheReuseTokens":0,"extra":1})",
     "error: struct RuntimePlan: missing field \"rationale\""},
    {"RuntimePlanRepeatedKey", runtime_plan, R"({"threads":1,"threads":2})",
     "error: struct RuntimePlan: repeated key \"threads\""},
    {"RuntimeInfoWithoutPlan", runtime_info, std::string(kInfoHead) + "null" + kInfoTail,
     std::string(kInfoHead) + "null" + kInfoTail},
    {"RuntimeInfoWithPlan", runtime_info, std::string(kInfoHead) + kPlanValues + kInfoTail,
     std::string(kInfoHead) + kPlan + kInfoTail},
    {"RuntimeInfoPlanWithNegativeThreads", runtime_info,
     std::string(kInfoHead) +
         R"(["max","full","mmap","f16",-1,8,512,512,1,null,null,0,0,false,false,false,"off","",)"
         R"(0,true,true,0,0,"r"])" +
         kInfoTail,
     "error: struct RuntimeInfo: field \"runtimePlan\": struct RuntimePlan: field "
     "\"threads\": -1 is out of range for an unsigned 64-bit integer"},
    {"RuntimeInfoBackendWithoutModel", runtime_info,
     R"({"publicApiBase":"a","internalLlamaBase":"b","backend":{"mode":"local","baseUrl":"u",)"
     R"("apiKey":"","llamaServerPath":""},"selectedModel":null,"runningModel":null,)"
     R"("llamaServerFound":false,"contextWindow":4096,"modelRunning":false,"modelReady":false,)"
     R"("modelLoadActive":false,"runtimePlan":null)" +
         std::string(kInfoTail),
     "error: struct RuntimeInfo: field \"backend\": struct BackendConfig: missing field "
     "\"model\""},
    {"RuntimeInfoContextWindowBeyond32Bits", runtime_info,
     R"({"publicApiBase":"a","internalLlamaBase":"b","backend":["local","u","","m",""],)"
     R"("llamaServerFound":false,"contextWindow":4294967296})",
     "error: struct RuntimeInfo: field \"contextWindow\": 4294967296 is out of range for an "
     "unsigned 32-bit integer"},
    {"AppUpdateStatusOfAFailedCheck", app_update_status, kUpdateStatus, kUpdateStatus},
    {"AppUpdateStatusNullsAreAbsent", app_update_status,
     R"({"status":"checking","currentVersion":"0.7.34","manual":false,"version":null,)"
     R"("notes":null,"pubDate":null,"downloaded":null,"contentLength":null,"percent":null,)"
     R"("error":null,"channel":"beta"})",
     R"({"status":"checking","currentVersion":"0.7.34","manual":false})"},
    {"AppUpdateStatusArrayOfTenValues", app_update_status,
     R"(["ready","0.7.34",false,"0.7.35",null,null,10,10,100,null])",
     R"({"status":"ready","currentVersion":"0.7.34","manual":false,"version":"0.7.35",)"
     R"("downloaded":10,"contentLength":10,"percent":100})"},
    {"AppUpdateStatusWithoutCurrentVersion", app_update_status,
     R"({"status":"idle","manual":false})",
     "error: struct AppUpdateStatus: missing field \"currentVersion\""},
    {"AppUpdateStatusUnknownWord", app_update_status,
     R"({"status":"paused","currentVersion":"0.7.34","manual":false})",
     "error: struct AppUpdateStatus: field \"status\": unknown status word"},
    {"AppUpdateStatusPercentBeyond8Bits", app_update_status,
     R"({"status":"downloading","currentVersion":"0.7.34","manual":false,"percent":256})",
     "error: struct AppUpdateStatus: field \"percent\": 256 is out of range for an unsigned "
     "8-bit integer"},
    {"AppUpdateStatusRepeatedKey", app_update_status,
     R"({"status":"idle","status":"error","currentVersion":"0.7.34","manual":false})",
     "error: struct AppUpdateStatus: repeated key \"status\""},
};

// Has no state of its own; it only ties the parameter type to the test, so rows cannot influence
// each other.
class StatusRecordReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// Runs once for each row.
TEST_P(StatusRecordReaderTest, ReadsOrRefusesWithTheRecordsName) {
  // Compares text, not parsed JSON, so a changed key order or 1 in place of 1.0 fails even though
  // the data would be equal.
  EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome);
}

// The generator uses the row's name instead of its index, so a test can be picked by a filter such
// as *LayoutOfTheFile, and adding a row in the middle renames no other test.
INSTANTIATE_TEST_SUITE_P(Records, StatusRecordReaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(WindowPathText, WritesUnicodePathsAndRefusesOthers) {
  // Non-ASCII letters must pass through unchanged, neither escaped nor replaced.
  EXPECT_EQ(path_to_window_text(path_from_utf8("/models/Ünïcode.gguf")).value(),
            "/models/Ünïcode.gguf");
  // The prefix and suffix are plain ASCII, so the refusal can only come from what the helper puts
  // between them.
  const auto invalid =
      path_to_window_text(vellumo::testing::path_with_invalid_unicode("/models/", ".gguf"));
  // An assertion that ends the test, because the next line reads the error, which only a failed
  // result has.
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace vellumo::core
