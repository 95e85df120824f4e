// The JSON forms of the window-facing records: key names, order, types and nulls, exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "base/json_write.h"
#include "catalog/draft_compatibility.h"
#include "core/app_update_status_json.h"
#include "core/decision_settings.h"
#include "core/hardware_info.h"
#include "core/hf_repo_listing.h"
#include "core/pinned_artifact.h"
#include "core/settings/secret_mask.h"
#include "core/window_layout/window_layout_record.h"
#include "engine/load/runtime_info_json.h"
#include "engine/model_files/model_file_json.h"
#include "engine/plan/runtime_plan_json.h"
#include "gpu/gpu_telemetry_json.h"
#include "gpu/vgpu_status_json.h"

namespace vellumo::core {
namespace {

using engine::model_file_json;
using gpu::gpu_telemetry_json;
using gpu::thermal_state_json;
using gpu::VirtualGpuStatus;
using gpu::gpu_profile_json;
using gpu::virtual_gpu_status_json;

// JSON has no NaN, so a benchmark with this value must come out as null. Comparing written text
// also avoids the problem that NaN is unequal to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row: how to build and write a record, and the exact text expected. The record is built
// inside the callable, thus during the test and not while the table is initialised, so an
// exception there fails that one case.
struct WriterCase {
  const char* name;
  // The ordered type keeps keys in the order in which the writer adds them. The plain
  // nlohmann::json type would sort them, and the order could no longer be checked.
  std::function<nlohmann::ordered_json()> write;
  // Must match character by character: no spaces, and doubles with a whole value keep their
  // decimal, as in "slopeCPerMin":0.0.
  std::string compact;
};

// Shows the row's name in failure messages in place of its bytes; it has to stay in the namespace
// of WriterCase to be found.
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

// Gives each written field a value other than the default seen in IdleVirtualGpuStatus, so a field
// the writer forgets to copy shows up as a wrong value.
gpu::ThermalState hot_thermal_state() {
  gpu::ThermalState thermal;
  // Above the critical_c of 80 set further down, which agrees with the critical tier.
  thermal.temperature_c = 83;
  thermal.gpu_name = "Tesla P100";
  thermal.sampled_at_ms = 1700000000000;
  thermal.throttled = true;
  thermal.admission_blocked = true;
  // Ten seconds before sampled_at_ms. The streak below is still 2500 ms and is expected as 2500,
  // so the writer must copy it and not work it out from these two times.
  thermal.cool_since_ms = 1699999990000;
  thermal.sensor_available = true;
  // Written as the word "critical", not as the number of the enumerator.
  thermal.tier = gpu::ThermalTier::critical;
  thermal.idle_floor_c = 41;
  thermal.slope_c_per_min = 1.5;
  thermal.seconds_to_wall = 12;
  thermal.cool_split_active = true;
  thermal.cooling_unverified = true;
  thermal.critical_c = 80;
  thermal.cool_streak_ms = 2500;
  // Set so that the omission is really tested: if the writer began to emit this field, the extra
  // key would break the exact text.
  thermal.latched = true;  // not part of the record
  return thermal;
}

// Sets only what the default record leaves open. The fields not named here, such as the models,
// the plan and the build revision, must appear as null or false in the expected text. Designated
// initialisers have to follow the order of the struct's declaration, so a new field goes in at its
// declared place. The running-model case starts from this record too.
engine::RuntimeInfo idle_runtime_info() {
  return {.public_api_base = "http://127.0.0.1:11435/v1",
          .internal_llama_base = "http://127.0.0.1:11436/v1",
          .backend = {},
          .llama_server_found = true,
          .context_window = 8192,
          .engine_log_path = "C:/logs/engine.log",
          .app_version = "0.7.34",
          .engine_name = "llama-server",
          .last_event_ms = 1700000000000};
}

// Neighbouring numbers differ, 8 and 16 threads, 2048 and 512 for the batches, so exchanged keys
// would be noticed; the plan in the reader tests has equal values there. Fields left out, such as
// vision_placement and gpu_weights_first, check the defaults null and false.
engine::RuntimePlan vision_plan() {
  return {.performance_mode = "balanced",
          .gpu_offload = "full",
          .ram_strategy = "mmap",
          .kv_cache = "q8_0",
          .threads = 8,
          .threads_batch = 16,
          .batch_size = 2048,
          .ubatch_size = 512,
          .parallel_slots = 1,
          .vision_projector = "mmproj.gguf",
          .fit_target_mib = 1024,
          .n_cpu_moe = 4,
          .thermal_derate = true,
          .speculative_mode = "off",
          .draft_tokens = 0,
          .kv_offload = true,
          .prompt_cache_ram_mib = 4096,
          .prompt_cache_reuse_tokens = 256,
          .rationale = "fits in VRAM"};
}

// The backend object shows default values, since idle_runtime_info leaves backend as {}. The text
// ends with a comma, so the row must go on with "selectedModel".
constexpr char kIdleRuntimeInfoHead[] =
    R"({"publicApiBase":"http://127.0.0.1:11435/v1","internalLlamaBase":)"
    R"("http://127.0.0.1:11436/v1","backend":{"mode":"tandrel2","baseUrl":)"
    R"("http://127.0.0.1:11436/v1","apiKey":"","model":"local-model","llamaServerPath":""},)";
// Expected both as a whole record and nested inside RuntimeInfo, so the two places cannot drift
// apart in form.
constexpr char kVisionPlan[] =
    R"({"performanceMode":"balanced","gpuOffload":"full","ramStrategy":"mmap","kvCache":"q8_0",)"
    R"("threads":8,"threadsBatch":16,"batchSize":2048,"ubatchSize":512,"parallelSlots":1,)"
    R"("visionProjector":"mmproj.gguf","visionPlacement":null,"fitTargetMib":1024,"nCpuMoe":4,)"
    R"("thermalDerate":true,"lowVramMode":false,"speculativeDecoding":false,)"
    R"("speculativeMode":"off","draftModelName":"","draftTokens":0,"gpuWeightsFirst":false,)"
    R"("kvOffload":true,"promptCacheRamMib":4096,"promptCacheReuseTokens":256,)"
    R"("rationale":"fits in VRAM"})";

// Records treat empty optional fields in two ways, and the rows fix which one applies. The
// settings, the layout, the telemetry and the plan write null, while the update status leaves the
// key out. The start-up row passes no version, so its "0.7.34" comes from new_update_status and
// has to follow whatever version that function fills in.
const WriterCase kCases[] = {
    {"IdleVirtualGpuStatus",
     [] {
       // Everything not set below stays at its default, so this row also pins the default config
       // and the empty thermal state.
       VirtualGpuStatus status;
       // By position: profile, samples, prompt speed, generation speed, time to first token. The
       // NaN and the missing value take different routes into the record but must both come out as
       // null; 31.5 shows that a normal reading is kept.
       status.benchmarks = {{"single", 2, kNaN, 31.5, std::nullopt}};
       status.auto_choice = "single";
       return virtual_gpu_status_json(status);
     },
     R"({"config":{"mode":"single","thermalProtection":false,"p100CoolingVerified":false,)"
     R"("warningC":75,"criticalC":80,"recoveryC":70,"idleUnloadMinutes":0,)"
     R"("cpuFallbackOnCritical":false},"active":null,"thermal":{"temperatureC":null,)"
     R"("gpuName":"","sampledAtMs":0,"throttled":false,"admissionBlocked":false,)"
     R"("coolSinceMs":null,"sensorAvailable":false,"tier":"normal","idleFloorC":null,)"
     R"("slopeCPerMin":0.0,"secondsToWall":null,"coolSplitActive":false,)"
     R"("coolingUnverified":false,"criticalC":0,"coolStreakMs":0},"benchmarks":[{"profile":)"
     R"("single","samples":2,"promptTps":null,"generationTps":31.5,"ttftMs":null}],)"
     R"("autoChoice":"single","pendingReload":false,"activeRequests":0})"},
    {"ActivePlacement",
     [] {
       // The tensor split is one string, "3,1", and is written as such, while UUIDs and device
       // names become arrays. The missing fit targets stay in the record as null.
       return gpu_profile_json({"hybrid",
                                {"GPU-a", "GPU-b"},
                                {"P100", "GTX 1650"},
                                "3,1",
                                std::nullopt,
                                "P100 + GTX 1650"});
     },
     R"({"profile":"hybrid","uuids":["GPU-a","GPU-b"],"deviceNames":["P100","GTX 1650"],)"
     R"("tensorSplit":"3,1","fitTargets":null,"description":"P100 + GTX 1650"})"},
    {"HotThermalState", [] { return thermal_state_json(hot_thermal_state()); },
     R"({"temperatureC":83,"gpuName":"Tesla P100","sampledAtMs":1700000000000,)"
     R"("throttled":true,"admissionBlocked":true,"coolSinceMs":1699999990000,)"
     R"("sensorAvailable":true,"tier":"critical","idleFloorC":41,"slopeCPerMin":1.5,)"
     R"("secondsToWall":12,"coolSplitActive":true,"coolingUnverified":true,"criticalC":80,)"
     R"("coolStreakMs":2500})"},
    {"NonFiniteSlopeIsNull",
     [] {
       gpu::ThermalState thermal;
       // Infinity is the other kind of number that JSON cannot hold; the benchmark above covers
       // NaN.
       thermal.slope_c_per_min = std::numeric_limits<double>::infinity();
       // Picks out one member, so other thermal fields cannot fail this row. The parentheses copy
       // that member; braces could wrap it in an array. The copy also outlives the temporary
       // object it is taken from.
       return nlohmann::ordered_json(thermal_state_json(thermal)["slopeCPerMin"]);
     },
     "null"},
    {"HardwareInfo",
     [] {
       // By position, with byte counts beyond 32 bits to catch narrowing. The figures fit
       // together: 1073741824 used and 16106127360 free make the 17179869184 total, or 1 + 15 = 16
       // GiB.
       return hardware_info_json({68719476736, 34359738368, "Tesla P100", "GPU-a", 17179869184,
                                  1073741824, 16106127360, 16, 8, "cuda"});
     },
     R"({"ramTotalBytes":68719476736,"ramAvailableBytes":34359738368,"gpuName":"Tesla P100",)"
     R"("selectedCudaUuid":"GPU-a","vramTotalBytes":17179869184,"vramUsedBytes":1073741824,)"
     R"("vramFreeBytes":16106127360,"logicalCpus":16,"physicalCpus":8,"backend":"cuda"})"},
    {"ModelFile",
     [] {
       return model_file_json({"C:/m/tiny.gguf", "tiny.gguf", 1024});
     },
     R"({"path":"C:/m/tiny.gguf","name":"tiny.gguf","sizeBytes":1024})"},
    {"GpuTelemetryWithoutReadings",
     [] {
       // Most readings are left unset and must be written as null. The throttling flag is not
       // optional, so it comes out as false.
       gpu::GpuTelemetry row{.uuid = "GPU-a", .name = "P100", .temp_c = 55};
       // Sets the limit but neither its minimum nor its maximum, which shows that the three power
       // fields are written independently.
       row.power_limit_w = 250;
       return gpu_telemetry_json(row);
     },
     R"({"uuid":"GPU-a","name":"P100","tempC":55,"utilizationPct":null,"memoryUsedMib":null,)"
     R"("memoryTotalMib":null,"memoryFreeMib":null,"thermalThrottled":false,)"
     R"("coreClockMhz":null,"memoryClockMhz":null,"powerLimitW":250,"powerMinW":null,)"
     R"("powerMaxW":null})"},
    {"DraftCompatibility",
     [] {
       return catalog::draft_compatibility_json({true, "", 151936});
     },
     R"({"compatible":true,"warning":"","tokens":151936})"},
    {"HfRepoListing",
     [] {
       // The size of the variant, 300, is the sum of its two parts, 100 and 200. The third value
       // of each file is set for the first and missing for the second, and it appears in neither:
       // the written form has only path and size.
       return hf_repo_listing_json(
           {"org/model-GGUF",
            "main",
            {{"Q4_K_M/model-Q4_K_M-00001-of-00002.gguf",
              "Q4_K_M",
              300,
              {{"Q4_K_M/model-Q4_K_M-00001-of-00002.gguf", 100, std::string(64, 'a')},
               {"Q4_K_M/model-Q4_K_M-00002-of-00002.gguf", 200, std::nullopt}}}}});
     },
     R"({"repo":"org/model-GGUF","revision":"main","variants":[{"path":)"
     R"("Q4_K_M/model-Q4_K_M-00001-of-00002.gguf","quant":"Q4_K_M","sizeBytes":300,"files":)"
     R"([{"path":"Q4_K_M/model-Q4_K_M-00001-of-00002.gguf","sizeBytes":100},)"
     R"({"path":"Q4_K_M/model-Q4_K_M-00002-of-00002.gguf","sizeBytes":200}]}]})"},
    {"DecisionSettingsWithoutVisionIdle",
     [] {
       // The missing vision idle time keeps its key with a null value.
       return decision_settings_json({true, false, true, "balanced", 300, std::nullopt});
     },
     R"({"enabled":true,"automatic":false,"autoToolRanking":true,"profile":"balanced",)"
     R"("idleSeconds":300,"visionIdleSeconds":null})"},
    {"LayoutWithWholeScale",
     [] {
       // A scale of 1.0 must not shrink to 1. The expected text is the same as kLayout in the
       // reader tests, so what is written here is what the reader is shown to accept.
       return layout_json({1,
                           std::nullopt,
                           {0, 0},
                           {0, 0, 1920, 1040},
                           {240, 40, 1680, 1000},
                           1.0,
                           false,
                           false,
                           true});
     },
     R"({"version":1,"monitor":null,"monitor_origin":[0,0],"work":{"left":0,"top":0,)"
     R"("right":1920,"bottom":1040},"normal":{"left":240,"top":40,"right":1680,"bottom":1000},)"
     R"("scale":1.0,"maximized":false,"fullscreen":false,"decorated":true})"},
    {"LayoutOnANamedMonitor",
     [] {
       // The C++ literal stands for \\.\DISPLAY2. JSON escapes each backslash once more, and the
       // expected value is a raw string, so the doubled form appears there again. The negative
       // coordinates describe a monitor to the left of the origin, with a work area from -1920 to
       // 0.
       return layout_json({1,
                           "\\\\.\\DISPLAY2",
                           {-1920, 0},
                           {-1920, 0, 0, 1040},
                           {-1800, 40, -200, 1000},
                           1.25,
                           true,
                           false,
                           false});
     },
     R"({"version":1,"monitor":"\\\\.\\DISPLAY2","monitor_origin":[-1920,0],"work":)"
     R"({"left":-1920,"top":0,"right":0,"bottom":1040},"normal":{"left":-1800,"top":40,)"
     R"("right":-200,"bottom":1000},"scale":1.25,"maximized":true,"fullscreen":false,)"
     R"("decorated":false})"},
    {"PinnedArtifact",
     [] {
       return pinned_artifact_json({"moktal.bin", 4096});
     },
     R"({"file":"moktal.bin","bytes":4096})"},
    {"RuntimeInfoWithoutPlan", [] { return runtime_info_json(idle_runtime_info()); },
     std::string(kIdleRuntimeInfoHead) +
         R"("selectedModel":null,"runningModel":null,"llamaServerFound":true,)"
         R"("contextWindow":8192,"modelRunning":false,"modelReady":false,)"
         R"("modelLoadActive":false,"runtimePlan":null,"engineLogPath":"C:/logs/engine.log",)"
         R"("appVersion":"0.7.34","engineName":"llama-server","buildRevision":null,)"
         R"("lastEventMs":1700000000000})"},
    {"RuntimeInfoOfARunningModel",
     [] {
       // Begins with the idle record, so only the differences of a running model are set here.
       engine::RuntimeInfo info = idle_runtime_info();
       // A key that is set must never reach the output; the expected text has kSecretMask in its
       // place.
       info.backend.api_key = "sk-secret";
       info.selected_model = "tiny.gguf";
       info.running_model = "tiny.gguf";
       info.model_running = info.model_ready = true;
       info.runtime_plan = vision_plan();
       // Const, so operator[] below cannot add a missing key; each key it asks for must exist in
       // the record.
       const nlohmann::ordered_json json = runtime_info_json(info);
       // Braces around three values build a JSON array, which reduces the record to the members
       // this row is about. A change in other fields then fails only the row without a plan.
       return nlohmann::ordered_json{json["backend"]["apiKey"], json["runtimePlan"],
                                     json["runningModel"]};
     },
     std::string(R"([")") + std::string(kSecretMask) + R"(",)" + kVisionPlan + R"(,"tiny.gguf"])"},
    {"RuntimePlanPreview", [] { return runtime_plan_json(vision_plan()); }, kVisionPlan},
    {"AppUpdateStatusAtStartUp",
     [] { return app_update_status_json(new_update_status(UpdatePhase::idle, false)); },
     R"({"status":"idle","currentVersion":"0.7.34","manual":false})"},
    {"AppUpdateStatusDownloading",
     [] {
       // The initialisers follow the struct, where manual comes before current_version, while the
       // JSON has them the other way round. The byte counts need more than 32 bits, and 5000000000
       // of 10000000000 agrees with 50 percent. The error is not set, so its key must be missing.
       return app_update_status_json({.status = UpdatePhase::downloading,
                                      .manual = true,
                                      .current_version = "0.7.34",
                                      .version = "0.7.35",
                                      .notes = "Fixes",
                                      .pub_date = "2026-12-01T00:00:00Z",
                                      .downloaded = 5000000000,
                                      .content_length = 10000000000,
                                      .percent = 50});
     },
     R"({"status":"downloading","currentVersion":"0.7.34","manual":true,"version":"0.7.35",)"
     R"("notes":"Fixes","pubDate":"2026-12-01T00:00:00Z","downloaded":5000000000,)"
     R"("contentLength":10000000000,"percent":50})"},
    {"AppUpdateStatusOfAFailedInstall",
     [] {
       // Version and error are set without any download figures, so the keys between them must be
       // left out, not written as null.
       return app_update_status_json({.status = UpdatePhase::error,
                                      .manual = false,
                                      .current_version = "0.7.34",
                                      .version = "0.7.35",
                                      .error = "Could not start the Vellumo installer: x"});
     },
     R"({"status":"error","currentVersion":"0.7.34","manual":false,"version":"0.7.35",)"
     R"("error":"Could not start the Vellumo installer: x"})"},
};

class StatusRecordWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(StatusRecordWriterTest, WritesTheDocumentedForm) {
  // Builds and writes the record at this point, then compares the text, so key order and number
  // format count as much as the values.
  EXPECT_EQ(to_compact(GetParam().write()), GetParam().compact);
}

// Names each test after its row; GoogleTest refuses duplicate names, so a new row needs its own.
INSTANTIATE_TEST_SUITE_P(Records, StatusRecordWriterTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(StatusRecordWriter, PrettyFormKeepsTheSameKeysInTheSameOrder) {
  // Fixes the layout as well as the order: two spaces of indent, one space after each colon and no
  // line break at the end. The other rows use to_compact, so this is the only check of the
  // indented form here.
  EXPECT_EQ(to_pretty(catalog::draft_compatibility_json({false, "vocab differs", 0})),
            "{\n  \"compatible\": false,\n  \"warning\": \"vocab differs\",\n  \"tokens\": 0\n}");
}

}  // namespace
}  // namespace vellumo::core
