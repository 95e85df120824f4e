/*
 * Holds the default bodies as text and fills in the values that depend on the running engine. The
 * two JSON bodies are parsed afresh on each call and a few members overwritten, while the metrics
 * text is joined from two fixed halves around one live line. No call changes shared state, so a
 * caller may alter what it gets without affecting later answers.
 */
#include "transcript_bodies.h"

namespace vellumo::fake_engine {

namespace {

using Json = nlohmann::ordered_json;

// Must stay valid JSON, since Json::parse throws otherwise. The context size, slot count, model
// alias and model path in it are overwritten by captured_props; the other values go out as written
// here. "build_info" repeats the text of kSystemFingerprint, so change the two together. The
// doubled backslashes in "chat_template" reach the JSON parser as they stand, which turns each
// pair into one and leaves the template its own \n escapes.
constexpr const char* kPropsBody =
    R"json({"default_generation_settings":{"params":{"seed":4294967295,"temperature":0.800000011920929,"dynatemp_range":0.0,"dynatemp_exponent":1.0,"top_k":40,"top_p":0.949999988079071,"min_p":0.05000000074505806,"top_n_sigma":-1.0,"xtc_probability":0.0,"xtc_threshold":0.10000000149011612,"typical_p":1.0,"repeat_last_n":64,"repeat_penalty":1.0,"presence_penalty":0.0,"frequency_penalty":0.0,"dry_multiplier":0.0,"dry_base":1.75,"dry_allowed_length":2,"dry_penalty_last_n":64,"mirostat":0,"mirostat_tau":5.0,"mirostat_eta":0.10000000149011612,"adaptive_target":-1.0,"adaptive_decay":0.8999999761581421,"max_tokens":-1,"n_predict":-1,"n_keep":0,"n_discard":0,"ignore_eos":false,"stream":false,"n_probs":0,"min_keep":0,"chat_format":"Content-only","reasoning_format":"none","reasoning_in_content":false,"generation_prompt":"","samplers":["penalties","dry","top_n_sigma","top_k","typ_p","top_p","min_p","xtc","temperature"],"speculative.types":"none","timings_per_token":false,"post_sampling_probs":false,"backend_sampling":false,"lora":[]},"n_ctx":2048},"total_slots":1,"model_alias":"models/tiny.gguf","model_ftype":"all F32","model_path":"models/tiny.gguf","modalities":{"vision":false,"video":false,"audio":false},"media_marker":"<__media_b0RLSiXpoaihXlWJygK1XtYoLTmPedHV__>","endpoint_slots":true,"endpoint_props":false,"endpoint_metrics":true,"ui":true,"ui_settings":{},"chat_template":"{%- for message in messages -%}{{- '<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n' -}}{%- endfor -%}{%- if add_generation_prompt -%}{{- '<|im_start|>assistant\\n' -}}{%- endif -%}","chat_template_caps":{"supports_object_arguments":false,"supports_parallel_tool_calls":false,"supports_preserve_reasoning":false,"supports_reasoning_effort":false,"supports_string_content":true,"supports_system_role":true,"supports_tool_calls":false,"supports_tools":false,"supports_typed_content":false},"bos_token":"<|endoftext|>","eos_token":"<|im_end|>","build_info":"b10470-34af94cd9","is_sleeping":false,"cors_proxy_enabled":false})json";

// "models" and "data" must each keep at least one entry, because captured_models edits the first
// of both. Figures it does not edit stay fixed, so "n_ctx_train" remains 2048 even when "n_ctx" is
// set to another size.
constexpr const char* kModelsBody =
    R"json({"models":[{"name":"","model":"","modified_at":"","size":"","digest":"","type":"model","description":"","tags":[""],"capabilities":["completion"],"parameters":"","details":{"parent_model":"","format":"gguf","family":"","families":[""],"parameter_size":"","quantization_level":""}}],"object":"list","data":[{"id":"","aliases":[],"tags":[],"object":"model","created":0,"owned_by":"llamacpp","meta":{"vocab_type":2,"n_vocab":270,"n_ctx":2048,"n_ctx_train":2048,"n_embd":128,"n_params":364672,"size":1458688,"ftype":"all F32"}}]})json";

// The metrics text around the one live line, "llamacpp:requests_processing N".
constexpr const char* kMetricsBeforeProcessing =
    R"text(# HELP llamacpp:prompt_tokens_total Number of prompt tokens processed, excluding cached tokens
# TYPE llamacpp:prompt_tokens_total counter
llamacpp:prompt_tokens_total 93
# HELP llamacpp:prompt_tokens_cached_total Number of prompt tokens reused from the cache
# TYPE llamacpp:prompt_tokens_cached_total counter
llamacpp:prompt_tokens_cached_total 218
# HELP llamacpp:prompt_seconds_total Total time spent processing prompts
# TYPE llamacpp:prompt_seconds_total counter
llamacpp:prompt_seconds_total 0.006458
# HELP llamacpp:tokens_predicted_total Number of generation tokens processed
# TYPE llamacpp:tokens_predicted_total counter
llamacpp:tokens_predicted_total 81
# HELP llamacpp:tokens_predicted_seconds_total Total time spent generating tokens
# TYPE llamacpp:tokens_predicted_seconds_total counter
llamacpp:tokens_predicted_seconds_total 0.009179
# HELP llamacpp:n_decode_total Total number of llama_decode() calls, excluding speculative decoding and multimodal decoding
# TYPE llamacpp:n_decode_total counter
llamacpp:n_decode_total 81
# HELP llamacpp:n_tokens_max Largest observed sequence length (prompt + generation)
# TYPE llamacpp:n_tokens_max counter
llamacpp:n_tokens_max 50
# HELP llamacpp:spec_decode_num_draft_tokens_total Speculative: Total draft tokens generated
# TYPE llamacpp:spec_decode_num_draft_tokens_total counter
llamacpp:spec_decode_num_draft_tokens_total 0
# HELP llamacpp:spec_decode_num_accepted_tokens_total Speculative: Total draft tokens accepted by the target model
# TYPE llamacpp:spec_decode_num_accepted_tokens_total counter
llamacpp:spec_decode_num_accepted_tokens_total 0
# HELP llamacpp:spec_decode_num_drafts_total Speculative: Total speculative decoding verification steps
# TYPE llamacpp:spec_decode_num_drafts_total counter
llamacpp:spec_decode_num_drafts_total 0
# HELP llamacpp:prompt_tokens_seconds Average prompt throughput in tokens/s
# TYPE llamacpp:prompt_tokens_seconds gauge
llamacpp:prompt_tokens_seconds 14400.7
# HELP llamacpp:predicted_tokens_seconds Average generation throughput in tokens/s
# TYPE llamacpp:predicted_tokens_seconds gauge
llamacpp:predicted_tokens_seconds 6863.49
# HELP llamacpp:requests_processing Number of requests processing
# TYPE llamacpp:requests_processing gauge
)text";
// Begins directly with a comment line; the newline that ends the live line before it comes from
// captured_metrics. The figures here are constant, so the deferred count stays 0 and the busy
// average 1 however many slots are busy.
constexpr const char* kMetricsAfterProcessing =
    R"text(# HELP llamacpp:requests_deferred Number of requests deferred
# TYPE llamacpp:requests_deferred gauge
llamacpp:requests_deferred 0
# HELP llamacpp:n_busy_slots_per_decode Average number of busy slots per llama_decode() call
# TYPE llamacpp:n_busy_slots_per_decode gauge
llamacpp:n_busy_slots_per_decode 1
)text";

}  // namespace

// `n_ctx` is the context of one slot, already divided by the caller: for a scenario with n_ctx
// 4096 and 2 slots, the /props handler passes 2048 and 2.
Json captured_props(const std::string& model_id, const std::string& model_path, std::uint32_t n_ctx,
                    std::uint32_t slots) {
  Json props = Json::parse(kPropsBody);
  // The context size sits inside the default settings, the other three members at the top level.
  // The keys must match the captured text exactly, because operator[] would add a misspelt one as
  // a new member and leave the old value in place. Overwriting an existing member keeps its
  // position in the ordered JSON.
  props["default_generation_settings"]["n_ctx"] = n_ctx;
  props["total_slots"] = slots;
  props["model_alias"] = model_id;
  props["model_path"] = model_path;
  return props;
}

// The body describes the same model twice, under "models" and under "data", so the id is written
// to both entries; changing one alone would make the answer contradict itself.
Json captured_models(const std::string& model_id, std::uint32_t n_ctx, std::int64_t created) {
  Json models = Json::parse(kModelsBody);
  // A reference, so that the edits land in the body being returned; a copy would lose them. The
  // assignments below replace existing members and add no entries.
  Json& listed = models["models"][0];
  listed["name"] = model_id;
  listed["model"] = model_id;
  Json& data = models["data"][0];
  data["id"] = model_id;
  // The alias list becomes a list of one, the model id itself.
  data["aliases"] = Json::array({model_id});
  // A Unix time in seconds; the /v1/models handler passes the engine's start time, so the value is
  // the same on repeated calls.
  data["created"] = created;
  data["meta"]["n_ctx"] = n_ctx;
  return models;
}

// With 3 slots busy the middle line reads "llamacpp:requests_processing 3". It follows the HELP
// and TYPE lines that end the first half, and its newline keeps the next comment line from running
// into the number.
std::string captured_metrics(unsigned requests_processing) {
  // Converting the first half to std::string makes the + operators join text; two plain character
  // pointers could not be added.
  return std::string(kMetricsBeforeProcessing) + "llamacpp:requests_processing " +
         std::to_string(requests_processing) + "\n" + kMetricsAfterProcessing;
}

}  // namespace vellumo::fake_engine
