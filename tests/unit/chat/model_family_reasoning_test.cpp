// The reasoning rewrites per model family: Qwen3.8's "high" → "xhigh", Nemotron Bolt's explicit
// non-thinking request, and the pinned Qwen4 model's thinking switch and effort.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/rewriting/model_family_reasoning.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using Rewrite = bool (*)(json& body, std::string_view request_model);

// Runs three reasoning rewrites through one shared test body. Each case holds the rewrite as a
// function pointer, a model name, a request body and the body expected afterwards, or none if
// nothing may change. The rewrites edit the body in place and return true exactly when they
// changed it. Every instantiation covers one model family and includes a model name just outside
// it, which must be left alone. The last test calls normalize_effort_value directly on single
// values.
constexpr char kQwen38[] = "Hermes-Qwen3.8-27B-Q6_K.gguf";
constexpr char kNemotron[] = "NVIDIA-Nemotron-3.5-Bolt-12B.gguf";
// Written in another case than the OtherQuantisation name further down, so the match must ignore
// case, yet a Q5_K_M file of the same model is not accepted.
constexpr char kQwen4[] = "qwen4-35b-a3b-uncensored-q4_k_m.GGUF";

struct FamilyCase {
  std::string name;
  Rewrite rewrite;
  std::string model;
  json body;
  std::optional<json> rewritten;  // the body afterwards; none: unchanged and false
};

// Keeps failure output to the case name instead of a dump of the function pointer and both bodies.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class ModelFamilyReasoningTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ModelFamilyReasoningTest, RewritesOnlyWhatTheFamilyNeeds) {
  const FamilyCase& c = GetParam();
  json body = c.body;

  // A body that already has the wanted form must give false, so running a rewrite on its own
  // result reports no further change.
  EXPECT_EQ(c.rewrite(body, c.model), c.rewritten.has_value());
  EXPECT_EQ(body, c.rewritten.value_or(c.body));
}

// Builds a body with nothing but template arguments, so that no effort or thinking member outside
// them can trigger a rewrite.
json kwargs(const json& members) { return {{"chat_template_kwargs", members}}; }

// The effort is looked up in three places: at the top level, in chat_template_kwargs and in
// reasoning. Only the exact word "high" is replaced, so "High" stays, and a holder that is a
// string instead of an object is passed over.
INSTANTIATE_TEST_SUITE_P(
    Qwen38, ModelFamilyReasoningTest,
    ::testing::Values(
        FamilyCase{"HighInEveryPlace", normalize_qwen38_reasoning, kQwen38,
                   {{"reasoning_effort", "high"},
                    {"chat_template_kwargs", {{"reasoning_effort", "high"}}},
                    {"reasoning", {{"effort", "high"}}}},
                   json{{"reasoning_effort", "xhigh"},
                        {"chat_template_kwargs", {{"reasoning_effort", "xhigh"}}},
                        {"reasoning", {{"effort", "xhigh"}}}}},
        FamilyCase{"CapitalHighStays", normalize_qwen38_reasoning, kQwen38,
                   {{"reasoning_effort", "High"}}, std::nullopt},
        FamilyCase{"HolderNotAnObject", normalize_qwen38_reasoning, kQwen38,
                   {{"chat_template_kwargs", "high"}, {"reasoning", "high"}}, std::nullopt},
        FamilyCase{"OtherFamily", normalize_qwen38_reasoning, "Qwen3.7-27B.gguf",
                   {{"reasoning_effort", "high"}}, std::nullopt}),
    [](const auto& test_case) { return test_case.param.name; });

// A request to stop thinking may come as thinking set to false, as a thinking type of "disabled"
// or as a disabling effort word. Any of these puts enable_thinking false into
// chat_template_kwargs, creating the object if needed and overruling a client's true. Effort words
// such as "OFF" and "None" also become "low" wherever they stand, while the thinking member keeps
// its value. If chat_template_kwargs exists but is no object, it is not replaced and the body
// stays unchanged.
INSTANTIATE_TEST_SUITE_P(
    NemotronBolt, ModelFamilyReasoningTest,
    ::testing::Values(
        FamilyCase{"ThinkingTypeDisabledInAnyCase", map_nemotron_non_thinking, kNemotron,
                   {{"thinking", {{"type", "Disabled"}}}},
                   json{{"thinking", {{"type", "Disabled"}}},
                        {"chat_template_kwargs", {{"enable_thinking", false}}}}},
        FamilyCase{"DisabledEffortsBecomeLow", map_nemotron_non_thinking, kNemotron,
                   {{"reasoning_effort", "OFF"},
                    {"reasoning", {{"effort", "None"}}},
                    {"chat_template_kwargs", {{"reasoning_effort", "disabled"}}}},
                   json{{"reasoning_effort", "low"},
                        {"reasoning", {{"effort", "low"}}},
                        {"chat_template_kwargs",
                         {{"reasoning_effort", "low"}, {"enable_thinking", false}}}}},
        FamilyCase{"ThinkingFalse", map_nemotron_non_thinking, kNemotron,
                   {{"thinking", false}, {"chat_template_kwargs", {{"enable_thinking", true}}}},
                   json{{"thinking", false},
                        {"chat_template_kwargs", {{"enable_thinking", false}}}}},
        FamilyCase{"EnableThinkingFalseAloneIsNoRequest", map_nemotron_non_thinking, kNemotron,
                   kwargs({{"enable_thinking", false}}), std::nullopt},
        FamilyCase{"AlreadySwitchedOff", map_nemotron_non_thinking, kNemotron,
                   {{"thinking", false}, {"chat_template_kwargs", {{"enable_thinking", false}}}},
                   std::nullopt},
        FamilyCase{"KwargsNotAnObject", map_nemotron_non_thinking, kNemotron,
                   {{"thinking", false}, {"chat_template_kwargs", "off"}}, std::nullopt},
        FamilyCase{"ThinkingEffort", map_nemotron_non_thinking, kNemotron,
                   {{"reasoning_effort", "low"}, {"thinking", {{"type", "enabled"}}}},
                   std::nullopt},
        FamilyCase{"OtherFamily", map_nemotron_non_thinking, "Nemotron-3.5-Nano.gguf",
                   {{"thinking", false}}, std::nullopt}),
    [](const auto& test_case) { return test_case.param.name; });

// Efforts are mapped first: "medium" to "high", "minimal" to "low", "None" to "off", while "xhigh"
// stays. The result goes both to the top level and into chat_template_kwargs, wherever it was
// found, and enable_thinking follows it: "off" gives false even if the client sent true. The
// reasoning object is updated only if it already has an effort, so one with just a summary gains
// none. An unknown word such as "turbo", or no effort at all, leaves the body alone.
INSTANTIATE_TEST_SUITE_P(
    PinnedQwen4, ModelFamilyReasoningTest,
    ::testing::Values(
        FamilyCase{"MediumBecomesHigh", normalize_qwen4_reasoning, kQwen4,
                   {{"reasoning_effort", "medium"}},
                   json{{"reasoning_effort", "high"},
                        {"chat_template_kwargs",
                         {{"enable_thinking", true}, {"reasoning_effort", "high"}}}}},
        FamilyCase{"MinimalBecomesLow", normalize_qwen4_reasoning, kQwen4,
                   {{"reasoning_effort", "minimal"}},
                   json{{"reasoning_effort", "low"},
                        {"chat_template_kwargs",
                         {{"enable_thinking", true}, {"reasoning_effort", "low"}}}}},
        FamilyCase{"NoneTurnsThinkingOff", normalize_qwen4_reasoning, kQwen4,
                   {{"reasoning", {{"effort", "None"}}},
                    {"chat_template_kwargs", {{"enable_thinking", true}}}},
                   json{{"reasoning_effort", "off"},
                        {"reasoning", {{"effort", "off"}}},
                        {"chat_template_kwargs",
                         {{"enable_thinking", false}, {"reasoning_effort", "off"}}}}},
        FamilyCase{"ReasoningWithoutEffortStaysWithout", normalize_qwen4_reasoning, kQwen4,
                   {{"reasoning", {{"summary", "auto"}}},
                    {"chat_template_kwargs", {{"reasoning_effort", "xhigh"}}}},
                   json{{"reasoning_effort", "xhigh"},
                        {"reasoning", {{"summary", "auto"}}},
                        {"chat_template_kwargs",
                         {{"enable_thinking", true}, {"reasoning_effort", "xhigh"}}}}},
        FamilyCase{"AlreadyNormalized", normalize_qwen4_reasoning, kQwen4,
                   {{"reasoning_effort", "high"},
                    {"chat_template_kwargs",
                     {{"enable_thinking", true}, {"reasoning_effort", "high"}}}},
                   std::nullopt},
        FamilyCase{"UnknownEffort", normalize_qwen4_reasoning, kQwen4,
                   {{"reasoning_effort", "turbo"}}, std::nullopt},
        FamilyCase{"NoEffort", normalize_qwen4_reasoning, kQwen4, kwargs({{"enable_thinking", false}}),
                   std::nullopt},
        FamilyCase{"OtherQuantisation", normalize_qwen4_reasoning,
                   "Qwen4-35B-A3B-Uncensored-Q5_K_M.gguf", {{"reasoning_effort", "medium"}},
                   std::nullopt}),
    [](const auto& test_case) { return test_case.param.name; });

TEST(NormalizeEffortValue, TurnsDisablingWordsIntoLow) {
  struct Case {
    nlohmann::json value;
    bool changed;
  };
  // The whole string has to match, without regard to case: "oFF" is changed, but "none " with its
  // trailing blank is not. Values that are no strings are left alone, even an array that contains
  // "none".
  const Case cases[] = {
      {"None", true},      {"NONE", true},   {"Disabled", true}, {"oFF", true},
      {"medium", false},   {"low", false},   {"", false},        {"none ", false},
      {0, false},          {nullptr, false}, {false, false},     {nlohmann::json::array({"none"}), false},
  };
  for (const Case& c : cases) {
    // All values share one test and EXPECT does not stop the loop, so the trace tells which value
    // failed.
    SCOPED_TRACE(c.value.dump());
    nlohmann::json value = c.value;
    EXPECT_EQ(normalize_effort_value(value), c.changed);
    EXPECT_EQ(value, c.changed ? nlohmann::json("low") : c.value);
  }
}


}  // namespace
}  // namespace vellumo::chat
