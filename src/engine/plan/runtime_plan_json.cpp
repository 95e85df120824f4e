/*
 * Converts the launch plan to JSON and back. Writing copies the record field by field; both ways
 * of reading end in one decoder, which the shared record helpers run with the record's name and
 * number of values. The key names stand in the decoder and again in the writer, so a new or
 * renamed field has to change in both places, or a written plan can no longer be read back.
 */
#include "engine/plan/runtime_plan_json.h"

#include <cstdint>
#include <string>

#include "base/named_record.h"
#include "base/record_json.h"

namespace vellumo::engine {

namespace {

// Equal bounds mean that the array form has no values that may be left off at the end. They count
// the positions 0 to 23 used below, so one more field raises both to 25.
constexpr RecordForm kRuntimePlanForm{
    .name = "struct RuntimePlan", .max_values = 24, .min_values = 24};

// The text is the key in an object and the number is the place in an array, so the numbers have to
// follow the declared order that the writer also uses.
Result<engine::RuntimePlan> decode_runtime_plan(const nlohmann::json& value) {
  return read_record(value, [](RecordReader& r) {
    return engine::RuntimePlan{
        .performance_mode = r.field<std::string>("performanceMode", 0),
        .gpu_offload = r.field<std::string>("gpuOffload", 1),
        .ram_strategy = r.field<std::string>("ramStrategy", 2),
        .kv_cache = r.field<std::string>("kvCache", 3),
        .threads = r.field<std::uint64_t>("threads", 4),
        .threads_batch = r.field<std::uint64_t>("threadsBatch", 5),
        .batch_size = r.field<std::uint32_t>("batchSize", 6),
        .ubatch_size = r.field<std::uint32_t>("ubatchSize", 7),
        .parallel_slots = r.field<std::uint32_t>("parallelSlots", 8),
        .vision_projector = r.optional_field<std::string>("visionProjector", 9),
        .vision_placement = r.optional_field<std::string>("visionPlacement", 10),
        .fit_target_mib = r.field<std::uint64_t>("fitTargetMib", 11),
        .n_cpu_moe = r.field<std::uint32_t>("nCpuMoe", 12),
        .thermal_derate = r.field<bool>("thermalDerate", 13),
        .low_vram_mode = r.field<bool>("lowVramMode", 14),
        .speculative_decoding = r.field<bool>("speculativeDecoding", 15),
        .speculative_mode = r.field<std::string>("speculativeMode", 16),
        .draft_model_name = r.field<std::string>("draftModelName", 17),
        .draft_tokens = r.field<std::uint32_t>("draftTokens", 18),
        .gpu_weights_first = r.field<bool>("gpuWeightsFirst", 19),
        .kv_offload = r.field<bool>("kvOffload", 20),
        .prompt_cache_ram_mib = r.field<std::uint32_t>("promptCacheRamMib", 21),
        .prompt_cache_reuse_tokens = r.field<std::uint32_t>("promptCacheReuseTokens", 22),
        .rationale = r.field<std::string>("rationale", 23)};
  });
}

}  // namespace

// ordered_json keeps keys in the order they are first assigned, where the plain json type would
// sort them, so the order of these lines is the order of the output.
nlohmann::ordered_json runtime_plan_json(const engine::RuntimePlan& plan) {
  nlohmann::ordered_json json;
  json["performanceMode"] = plan.performance_mode;
  json["gpuOffload"] = plan.gpu_offload;
  json["ramStrategy"] = plan.ram_strategy;
  json["kvCache"] = plan.kv_cache;
  json["threads"] = plan.threads;
  json["threadsBatch"] = plan.threads_batch;
  json["batchSize"] = plan.batch_size;
  json["ubatchSize"] = plan.ubatch_size;
  json["parallelSlots"] = plan.parallel_slots;
  json["visionProjector"] = nullable_json(plan.vision_projector);
  json["visionPlacement"] = nullable_json(plan.vision_placement);
  json["fitTargetMib"] = plan.fit_target_mib;
  json["nCpuMoe"] = plan.n_cpu_moe;
  json["thermalDerate"] = plan.thermal_derate;
  json["lowVramMode"] = plan.low_vram_mode;
  json["speculativeDecoding"] = plan.speculative_decoding;
  json["speculativeMode"] = plan.speculative_mode;
  json["draftModelName"] = plan.draft_model_name;
  json["draftTokens"] = plan.draft_tokens;
  json["gpuWeightsFirst"] = plan.gpu_weights_first;
  json["kvOffload"] = plan.kv_offload;
  json["promptCacheRamMib"] = plan.prompt_cache_ram_mib;
  json["promptCacheReuseTokens"] = plan.prompt_cache_reuse_tokens;
  json["rationale"] = plan.rationale;
  return json;
}

Result<engine::RuntimePlan> read_runtime_plan(const nlohmann::json& value) {
  return decode_named_record(value, kRuntimePlanForm, decode_runtime_plan);
}

// Starts from the text because a parsed object holds a key once, so read_runtime_plan() could no
// longer notice a repeated one.
Result<engine::RuntimePlan> parse_runtime_plan(std::string_view text) {
  return parse_named_record(text, kRuntimePlanForm, decode_runtime_plan);
}

}  // namespace vellumo::engine
