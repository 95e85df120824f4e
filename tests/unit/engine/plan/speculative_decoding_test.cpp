// Speculative decoding: the draft checks on real GGUF files, the MTP file names, and the
// speculative fields the plan steps write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings/path_text.h"
#include "engine/model_files/mtp_model_files.h"
#include "engine/plan/memory_fit_plan.h"
#include "engine/plan/plan_units.h"
#include "engine/plan/speculative_decoding.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

using testing::GgufBuilder;

// Exercises speculative decoding in three layers: validate_draft_settings turns a target path and
// a request into an error, an empty value or a DraftSpec, speculative_spec_type writes a spec into
// a RuntimePlan, and the n-gram and auto steps adjust a plan made by plan_memory_fit. The draft
// tests write files to a temporary folder because the checks look at the disk, while the name and
// policy tests pass bare paths with no file behind them. The policy tests call memory fit first,
// then the n-gram policy, then auto acceleration, and the expected rationale depends on that
// order.
constexpr const char* kMatch =
    "Tokenizer vocabulary, merges and special token IDs match. Runtime speedup is not "
    "guaranteed.";

// The models written by model() hold the same entries, so two of them differ by path alone and
// their tokenizers match. What a test gets back therefore comes from names, folders, file size and
// the request.
class SpeculativeDecodingTest : public testing::TempAppDataTest {
 protected:
  // A small GGUF with a complete tokenizer, at `relative` under the test's folder.
  std::string model(const std::string& relative) {
    GgufBuilder file;
    file.entries = testing::tokenized_model_entries();
    const auto path = root() / relative;
    testing::write_text(path, file.bytes());
    return core::path_to_utf8_lossy(path);
  }

  // The defaults form a request that passes the mode and token checks, so a case states just the
  // value it wants to vary.
  SpeculativeRequest draft_request(std::string path, const char* mode = "draft",
                                   std::uint32_t tokens = 4) {
    return {
        .enabled = true, .mode = mode, .draft_model_path = std::move(path), .draft_tokens = tokens};
  }
};

TEST_F(SpeculativeDecodingTest, DraftChecksTable) {
  const auto target = model("main/Talvo-v2-Q4_K_M.gguf");
  const auto draft = model("drafts/small.gguf");
  const auto sidecar_upper = model("drafts/MTP-qwen4-35b-a3b-uncensored-q4_k_m.gguf");
  const auto in_mtp_folder = model("MTP/plain.gguf");
  const auto missing = core::path_to_utf8_lossy(root() / "drafts" / "absent.gguf");
  const auto big = root() / "drafts" / "big.gguf";
  testing::write_text(big, "GGUF");
  // The file has four bytes of text and is then extended to one byte above 6 GiB, which spares the
  // test from writing that much data. It holds no readable metadata, so the size error can be
  // reported only if the size is checked before the contents are needed.
  std::filesystem::resize_file(big, 6 * kGiB + 1);
  struct Case {
    const char* name;
    SpeculativeRequest request;
    std::string error;
  };
  // Rows with two problems fix the order of the checks. With 0 tokens and an absent file the token
  // error wins, so the range is tested before the disk. The 9 token row uses MTP mode, so the
  // range of 1 to 8 holds there too. A path of two spaces counts as no path, and a sidecar is
  // recognised by its name in another case or by its MTP folder.
  const Case cases[] = {
      {"0 draft tokens", draft_request(missing, "draft", 0),
       "Draft tokens must be between 1 and 8"},
      {"9 draft tokens", draft_request(missing, "mtp", 9), "Draft tokens must be between 1 and 8"},
      {"no draft path", draft_request("  "),
       "Choose a draft GGUF before enabling Draft Model mode"},
      {"a missing draft", draft_request(missing), "Draft GGUF file does not exist"},
      {"the sidecar in another case in draft mode", draft_request(sidecar_upper),
       "Select MTP mode for an MTP auxiliary GGUF, not Draft GGUF mode."},
      {"a file in an MTP folder in draft mode", draft_request(in_mtp_folder),
       "Select MTP mode for an MTP auxiliary GGUF, not Draft GGUF mode."},
      {"MTP mode with a plain draft", draft_request(draft, "mtp"),
       "MTP mode requires the matching Qwen4 Uncensored main and MTP GGUF in the same "
       "directory, or Talvo-v2-Q4_K_M.gguf with the Qwen4 MTP sidecar."},
      {"a draft above 6 GiB", draft_request(core::path_to_utf8_lossy(big)),
       "Draft model exceeds 6 GiB; choose a lightweight GGUF"},
      {"the target as its own draft", draft_request(target),
       "The draft model must differ from the target model."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is the same valid model in all rows, so an error can come from the request alone.
    const auto spec = validate_draft_settings(core::path_from_utf8(target), c.request);
    // Stops here if the settings were accepted, since the next line asks for an error that would
    // not exist.
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error(), c.error);
  }
}

TEST_F(SpeculativeDecodingTest, AcceptedDraftsAndNoDraft) {
  const auto target = model("main/Talvo-v2-Q4_K_M.gguf");
  const auto draft = model("drafts/small.gguf");
  const auto sidecar = model("drafts/mtp-Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf");
  // The size is read from the disk, so the expected spec stays right when the builder's output
  // changes length.
  const auto draft_bytes = std::filesystem::file_size(core::path_from_utf8(draft));
  const auto spec = validate_draft_settings(core::path_from_utf8(target), draft_request(draft));
  ASSERT_TRUE(spec) << spec.error();
  // The dereferenced result is still an optional, and comparing it with a plain DraftSpec also
  // fails when it is empty. The last two values are the 4 draft tokens of the default request and
  // the MTP flag.
  EXPECT_EQ(*spec, (DraftSpec{"small.gguf", kMatch, draft_bytes, 4, false}));
  // Target and sidecar lie in different folders, main and drafts. The pair is accepted because
  // this target's name goes with the Qwen4 sidecar wherever it is stored.
  const auto mtp =
      validate_draft_settings(core::path_from_utf8(target), draft_request(sidecar, "mtp", 2));
  ASSERT_TRUE(mtp) << mtp.error();
  EXPECT_TRUE((*mtp)->is_mtp);

  // The named draft does not exist, yet no error comes back: a request that is not enabled ends
  // before the file checks and yields a success without a spec.
  const auto off = validate_draft_settings(
      core::path_from_utf8(target),
      {.enabled = false, .mode = "draft", .draft_model_path = "missing.gguf"});
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, std::nullopt);
  // N-gram mode works without a draft model, so the absent path is no error and the spec is empty.
  const auto ngram =
      validate_draft_settings(core::path_from_utf8(target), {.enabled = true, .mode = "ngram"});
  ASSERT_TRUE(ngram);
  EXPECT_EQ(*ngram, std::nullopt);

  // Starts with speculation off and no rationale, so the fields checked below must have been
  // written by the call.
  RuntimePlan plan{.speculative_mode = "none"};
  speculative_spec_type(plan, *spec);
  EXPECT_TRUE(plan.speculative_decoding);
  EXPECT_EQ(plan.speculative_mode, "draft-simple");
  EXPECT_EQ(plan.draft_model_name, "small.gguf");
  EXPECT_EQ(plan.draft_tokens, 4u);
  // The leading space belongs to the added sentence itself, which lets it follow other rationale
  // text without a separator.
  EXPECT_EQ(plan.rationale, std::string(" Draft model: small.gguf (max 4 tokens); ") + kMatch +
                                ". Extra RAM is required and speedup is not guaranteed.");
  // The same plan is used again, so this also shows that a later spec replaces the mode set by an
  // earlier one.
  speculative_spec_type(plan, *mtp);
  EXPECT_EQ(plan.speculative_mode, "draft-mtp");
}

TEST(MtpModelFiles, NamesAndPairs) {
  struct Case {
    const char* path;
    bool mtp;
  };
  // There are two ways to qualify, both ignoring case: a file name that starts with "mtp-" and
  // ends in ".gguf", or a parent folder called exactly "mtp". Nothing is needed between prefix and
  // extension, so "mtp-.gguf" counts, while "mtp.gguf" lacks the hyphen. Inside the folder the
  // file name does not matter, as "m/Mtp/anything" shows, and "mtps" is a different folder.
  const Case cases[] = {{"m/mtp-x.gguf", true},       {"m/MTP_X.GGUF", true},
                        {"m/mtp-.gguf", true},        {"m/mtp-", false},
                        {"m/mtp.gguf", false},        {"m/mtp-x.bin", false},
                        {"m/MTP/model.gguf", true},   {"m/Mtp/anything", true},
                        {"m/mtps/model.gguf", false}, {"model.gguf", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_mtp_model_file(c.path), c.mtp);
  }
  const char* sidecar = "a/mtp-Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
  // The Talvo name pairs with the sidecar across folders, whereas the Qwen4 main model must share
  // the sidecar's folder, though its case may differ. The refusals change one thing at a time: the
  // folder, the main model's name, and then the sidecar's name.
  EXPECT_TRUE(mtp_sidecar_matches("elsewhere/Talvo-v2-Q4_K_M.gguf", sidecar));
  EXPECT_TRUE(mtp_sidecar_matches("a/qwen4-35b-a3b-uncensored-q4_k_m.gguf", sidecar));
  EXPECT_FALSE(mtp_sidecar_matches("b/Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf", sidecar));
  EXPECT_FALSE(mtp_sidecar_matches("a/Other.gguf", sidecar));
  EXPECT_FALSE(mtp_sidecar_matches("a/Talvo-v2-Q4_K_M.gguf", "a/mtp-other.gguf"));
  // The message begins with the path exactly as it was passed in, folder included. An ordinary
  // model gives no value instead of an empty text.
  EXPECT_EQ(mtp_file_warning("models/MTP/x.gguf"),
            "models/MTP/x.gguf is an MTP auxiliary GGUF (multi-token prediction), not a "
            "standalone chat model. Download and select the main model GGUF outside the MTP/ "
            "folder. Do not load an mtp-*.gguf as the primary Hermes model.");
  EXPECT_EQ(mtp_file_warning("models/x.gguf"), std::nullopt);
}

// The models planned below have 14 and 20 GiB, so neither fits into the 8 GiB of video memory.
core::HardwareInfo low_vram_machine() {
  return {.ram_total_bytes = 64 * kGiB,
          .ram_available_bytes = 40 * kGiB,
          .vram_total_bytes = 8 * kGiB,
          .vram_free_bytes = 6 * kGiB,
          .logical_cpus = 16,
          .physical_cpus = 8,
          .backend = "CUDA"};
}

TEST(SpeculativePolicy, NgramDisabledForLargeLongLowVramModelsInAutoMode) {
  auto plan = plan_memory_fit(14 * kGiB, 65536, true, "auto", low_vram_machine());
  // Keeps the memory plan's own text, so the final comparison covers just what the two later steps
  // append and does not break when the memory wording changes.
  const auto base = plan.rationale;
  apply_ngram_auto_policy(plan, true, 65536, 14 * kGiB);
  // The name "m.gguf" belongs to no validated profile, so auto mode leaves speculation off and
  // says why. Its sentence comes second in the rationale because this step runs after the n-gram
  // policy.
  apply_auto_acceleration(plan, {.enabled = true, .mode = "auto"}, "m.gguf", 14 * kGiB, 65536,
                          "single", low_vram_machine());
  EXPECT_FALSE(plan.speculative_decoding);
  EXPECT_EQ(plan.speculative_mode, "none");
  EXPECT_EQ(plan.rationale,
            base +
                " N-gram speculative decoding is automatically disabled for this large, "
                "long-context low-VRAM model; select Max speed to benchmark it manually."
                " Auto acceleration: unvalidated model or device; keep Normal decode. No "
                "speculative mode switch during an active request.");
}

TEST(SpeculativePolicy, AutoAccelerationTable) {
  auto machine = low_vram_machine();
  // No file is created for this path, so the profile has to be recognised from the name and the
  // values passed along with it.
  const std::filesystem::path nemotron = "m/nvidia-nemotron-3.5-bolt-74b-a9b-24gb.gguf";
  struct Case {
    const char* name;
    SpeculativeRequest request;
    std::uint64_t ram_total;
    std::string gpu_mode;
    bool on;
    const char* mode;
  };
  // The auto rows start from a setup that passes, 64 GiB with "cpu-ram", and then change one
  // condition: 47 GiB of memory or the "single" GPU mode is enough to turn speculation off. A
  // manual "ngram" request does not depend on the validated profile and stays on at 47 GiB. Both
  // "normal" and "none" end with mode "none", even on the setup that passes.
  const Case cases[] = {
      {"auto on the validated profile",
       {.enabled = true, .mode = "auto"},
       64 * kGiB,
       "cpu-ram",
       true,
       "ngram-simple"},
      {"auto with 47 GiB", {.enabled = true, .mode = "auto"}, 47 * kGiB, "cpu-ram", false, "none"},
      {"auto on the GPU", {.enabled = true, .mode = "auto"}, 64 * kGiB, "single", false, "none"},
      {"manual n-gram, validated",
       {.enabled = true, .mode = "ngram"},
       64 * kGiB,
       "cpu-ram",
       true,
       "ngram-simple"},
      {"manual n-gram keeps the default policy",
       {.enabled = true, .mode = "ngram"},
       47 * kGiB,
       "cpu-ram",
       true,
       "ngram-simple"},
      {"normal turns it off",
       {.enabled = true, .mode = "normal"},
       64 * kGiB,
       "cpu-ram",
       false,
       "none"},
      {"none turns it off",
       {.enabled = false, .mode = "none"},
       64 * kGiB,
       "cpu-ram",
       false,
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine is shared by the rows, but this is the one field they change and it is set anew
    // for each. The 40 GiB of available memory stay below both totals.
    machine.ram_total_bytes = c.ram_total;
    // Planned with "speed", not the "auto" of the test above, where the n-gram policy switches
    // speculation off for a large model with a long context. With "auto" here, the manual rows
    // would be testing that rule as well.
    auto plan = plan_memory_fit(20 * kGiB, 65536, true, "speed", machine);
    apply_ngram_auto_policy(plan, c.request.enabled, 65536, 20 * kGiB);
    // Runs last because it settles the outcome: it has to be able to overrule what the n-gram
    // policy left in the plan.
    apply_auto_acceleration(plan, c.request, nemotron, 20 * kGiB, 65536, c.gpu_mode, machine);
    EXPECT_EQ(plan.speculative_decoding, c.on);
    EXPECT_EQ(plan.speculative_mode, c.mode);
  }
}

}  // namespace
}  // namespace vellumo::engine
