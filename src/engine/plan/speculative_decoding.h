#pragma once
// Speculative decoding in the launch plan: a draft model, an MTP sidecar, n-gram lookup in the
// context, or the automatic choice; "normal" and "none" turn it off.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/hardware_info.h"
#include "core/records/runtime_plan.h"

namespace vellumo::engine {

// A validated draft model for one launch or preview.
struct DraftSpec {
  std::string draft_model_name;       // its file name ("draft.gguf" when it has none)
  std::string compatibility_summary;  // the draft/target tokenizer note
  std::uint64_t draft_bytes = 0;      // all shards
  std::uint32_t draft_tokens = 0;     // 1..=8
  bool is_mtp = false;                // an MTP sidecar

  bool operator==(const DraftSpec&) const = default;
};

// What the window asked for.
struct SpeculativeRequest {
  bool enabled = false;  // speculativeDecoding
  std::string mode;      // speculativeMode
  std::string draft_model_path;
  std::uint32_t draft_tokens = 0;
};

// None unless speculation is on with mode "mtp" or "draft"; then the draft checks in order:
// "Draft tokens must be between 1 and 8", "Choose a draft GGUF before enabling Draft Model
// mode", "Draft GGUF file does not exist", the MTP pairing texts, the model-file check's text,
// "Draft model exceeds 6 GiB; choose a lightweight GGUF", the tokenizer comparison's text.
// Blocking (reads both files' metadata).
Result<std::optional<DraftSpec>> validate_draft_settings(const std::filesystem::path& target,
                                                         const SpeculativeRequest& request);

// Writes a validated draft into the plan ("draft-mtp" or "draft-simple"); without one the plan
// is unchanged. Pure.
void speculative_spec_type(RuntimePlan& plan, const std::optional<DraftSpec>& draft);

// The default speculative type: n-gram when requested, except for a large (12 GiB), long
// (32768 tokens) low-VRAM model in performance mode "auto". Pure.
void apply_ngram_auto_policy(RuntimePlan& plan, bool requested, std::uint32_t context,
                             std::uint64_t model_bytes);

// "normal" and "none" turn speculation off; a requested "auto" or "ngram" uses n-gram only on
// the validated Nemotron 74B CPU/RAM 64K profile. Pure.
void apply_auto_acceleration(RuntimePlan& plan, const SpeculativeRequest& request,
                             const std::filesystem::path& model_path, std::uint64_t model_bytes,
                             std::uint32_t context, std::string_view gpu_mode,
                             const core::HardwareInfo& hardware);

}  // namespace vellumo::engine
