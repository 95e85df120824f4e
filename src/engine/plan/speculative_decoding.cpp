/*
 * Checks a requested draft model and decides which kind of speculative decoding the plan carries.
 * Validation reads the files and yields a DraftSpec or nothing; the three plan functions then work
 * on values already gathered. They are meant to run in the order n-gram default, draft, automatic
 * choice: the first sets the speculative fields afresh, the second replaces them when there is a
 * draft, and the third settles the remaining modes.
 */
#include "engine/plan/speculative_decoding.h"

#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "catalog/draft_compatibility.h"
#include "core/settings/path_text.h"
#include "engine/model_files/gguf_model_check.h"
#include "engine/model_files/mtp_model_files.h"
#include "engine/model_files/pinned_model_files.h"
#include "engine/plan/plan_units.h"

namespace vellumo::engine {

namespace {

// The limit itself is allowed: 6 × 2^30 = 6442450944 bytes pass, and one byte more is refused.
constexpr std::uint64_t kMaxDraftBytes = 6 * kGiB;

// The draft's MTP flag for its mode, or the mode's refusal.
Result<bool> draft_kind(const std::filesystem::path& target, const std::filesystem::path& draft,
                        std::string_view mode) {
  if (mode == "draft") {
    if (is_mtp_model_file(draft)) {
      return fail("Select MTP mode for an MTP auxiliary GGUF, not Draft GGUF mode.");
    }
    return false;
  }
  // Reached with mode "mtp" alone, since validate_draft_settings() has already returned for modes
  // other than "mtp" and "draft".
  if (!mtp_sidecar_matches(target, draft)) {
    return fail(
        "MTP mode requires the matching Qwen4 Uncensored main and MTP GGUF in the same "
        "directory, or Talvo-v2-Q4_K_M.gguf with the Qwen4 MTP sidecar.");
  }
  return true;
}

// The char8_t text is viewed as char and copied out while `native` still lives. A name that is
// empty or not valid UTF-8 is replaced, because the plan is later written as JSON, which has to be
// UTF-8.
std::string draft_file_name(const std::filesystem::path& draft) {
  const auto native = draft.filename().u8string();
  const std::string_view bytes(reinterpret_cast<const char*>(native.data()), native.size());
  return bytes.empty() || !is_valid_utf8(bytes) ? "draft.gguf" : std::string(bytes);
}

// The context has to be exactly 65536 tokens, while 48 GiB of RAM and 8 physical cores are
// minimums, so a larger machine qualifies but a context of 32768 does not.
bool validated_ngram_profile(const std::filesystem::path& model_path, std::uint64_t model_bytes,
                             std::uint32_t context, std::string_view gpu_mode,
                             const core::HardwareInfo& hw) {
  return gpu_mode == "cpu-ram" && context == 65536 &&
         is_benchmarked_nemotron(model_path, model_bytes) && hw.ram_total_bytes >= 48 * kGiB &&
         hw.physical_cpus >= 8;
}

}  // namespace

Result<std::optional<DraftSpec>> validate_draft_settings(const std::filesystem::path& target,
                                                         const SpeculativeRequest& request) {
  if (!request.enabled || (request.mode != "mtp" && request.mode != "draft")) {
    return std::optional<DraftSpec>();
  }
  if (request.draft_tokens < 1 || request.draft_tokens > 8) {
    return fail("Draft tokens must be between 1 and 8");
  }
  // Trimmed for the emptiness test alone; the path below is made from the text as given.
  const auto trimmed = trim_unicode_whitespace(request.draft_model_path);
  if (trimmed.empty()) {
    return fail("Choose a draft GGUF before enabling Draft Model mode");
  }
  const auto draft = core::path_from_utf8(request.draft_model_path);
  std::error_code error;
  // This overload does not throw. A lookup that fails returns false and so gets the same text as a
  // missing file.
  if (!std::filesystem::exists(draft, error)) {
    return fail("Draft GGUF file does not exist");
  }
  // A Result<bool>: the test below asks whether the pairing was refused, and the flag itself is
  // read with *is_mtp further down.
  const auto is_mtp = draft_kind(target, draft, request.mode);
  if (!is_mtp) {
    return fail(is_mtp.error());
  }
  const auto bytes = validate_gguf_model(draft);
  if (!bytes) {
    return fail(bytes.error());
  }
  if (*bytes > kMaxDraftBytes) {
    return fail("Draft model exceeds 6 GiB; choose a lightweight GGUF");
  }
  // A comparison that succeeds can still carry a warning; it becomes the summary that
  // speculative_spec_type() puts into the rationale.
  const auto verdict = catalog::compare_draft_with_target(core::path_to_utf8_lossy(target),
                                                          request.draft_model_path);
  if (!verdict) {
    return fail(verdict.error());
  }
  return std::optional(DraftSpec{.draft_model_name = draft_file_name(draft),
                                 .compatibility_summary = verdict->warning,
                                 .draft_bytes = *bytes,
                                 .draft_tokens = request.draft_tokens,
                                 .is_mtp = *is_mtp});
}

void speculative_spec_type(RuntimePlan& plan, const std::optional<DraftSpec>& draft) {
  if (!draft) {
    return;
  }
  plan.speculative_decoding = true;
  plan.speculative_mode = draft->is_mtp ? "draft-mtp" : "draft-simple";
  plan.draft_model_name = draft->draft_model_name;
  plan.draft_tokens = draft->draft_tokens;
  plan.rationale += fmt::format(
      " Draft model: {} (max {} tokens); {}. Extra RAM is required and speedup is not "
      "guaranteed.",
      draft->draft_model_name, draft->draft_tokens, draft->compatibility_summary);
}

void apply_ngram_auto_policy(RuntimePlan& plan, bool requested, std::uint32_t context,
                             std::uint64_t model_bytes) {
  // All four conditions must hold, and both limits are inclusive: in "auto" with low VRAM, a 12
  // GiB model at 32768 tokens loses n-gram, while the same model at 16384 keeps it.
  const bool disabled = plan.performance_mode == "auto" && model_bytes >= 12 * kGiB &&
                        context >= 32768 && plan.low_vram_mode;
  plan.speculative_decoding = requested && !disabled;
  plan.speculative_mode = plan.speculative_decoding ? "ngram-simple" : "none";
  if (requested && disabled) {
    plan.rationale +=
        " N-gram speculative decoding is automatically disabled for this large, long-context "
        "low-VRAM model; select Max speed to benchmark it manually.";
  }
}

void apply_auto_acceleration(RuntimePlan& plan, const SpeculativeRequest& request,
                             const std::filesystem::path& model_path, std::uint64_t model_bytes,
                             std::uint32_t context, std::string_view gpu_mode,
                             const core::HardwareInfo& hw) {
  // The default policy sees whether speculation was requested but not the mode, so it may have
  // turned n-gram on for these two modes; this takes it back.
  if (request.mode == "normal" || request.mode == "none") {
    plan.speculative_decoding = false;
    plan.speculative_mode = "none";
    return;
  }
  // Modes "mtp" and "draft" leave here, which keeps what speculative_spec_type() wrote.
  if (!request.enabled || (request.mode != "auto" && request.mode != "ngram")) {
    return;
  }
  const bool validated = validated_ngram_profile(model_path, model_bytes, context, gpu_mode, hw);
  // "auto" overwrites the earlier choice either way, so an n-gram default is switched off again
  // when the profile does not match.
  if (request.mode == "auto") {
    plan.speculative_decoding = validated;
    plan.speculative_mode = validated ? "ngram-simple" : "none";
    plan.rationale +=
        validated ? " Auto acceleration: validated Nemotron 74B CPU/RAM 64K profile uses N-gram "
                    "(3/5, max 6); rollback via Normal + model reload."
                  : " Auto acceleration: unvalidated model or device; keep Normal decode. No "
                    "speculative mode switch during an active request.";
    return;
  }
  // Turns n-gram on even where the default policy had disabled it. Without a matching profile a
  // manual "ngram" changes nothing here, and the policy's result stands.
  if (validated) {
    plan.speculative_decoding = true;
    plan.speculative_mode = "ngram-simple";
    plan.rationale += " Manual N-gram uses tested Nemotron CPU/RAM 64K settings (3/5, max 6).";
  }
}

}  // namespace vellumo::engine
