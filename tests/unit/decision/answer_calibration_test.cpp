// The provider answers' check and routing.
#include "decision/answer_calibration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::decision {
namespace {

using nlohmann::json;

// Feeds hand-built pairs of request and reply to calibrate_provider_answers and checks the reason
// it gives or its refusal. The request constants supply the criteria, choice() builds a reply to
// them, and reason_of() folds a refusal into the string "invalid", so that accepted and refused
// replies fit one table. The later tests look at an abstention, at the whole verdict object and at
// runner_up_probability by itself.
const json kChoiceRequest = {
    {"questions",
     {{"q", {{"type", "choice"}, {"criteria", {{"a", "A"}, {"b", "B"}, {"c", "C"}}}}}}}};
const json kTwoOptions = {
    {"questions", {{"q", {{"type", "choice"}, {"criteria", {{"a", "A"}, {"b", "B"}}}}}}}};
// The criteria are a list here, so the score replies below key their probabilities by position:
// "0" for low, "1" for mid and "2" for high.
const json kScoreRequest = {
    {"questions", {{"q", {{"type", "score"}, {"criteria", {"low", "mid", "high"}}}}}}};

json choice(const char* chosen, json probabilities, std::optional<double> confidence) {
  json answer = {{"type", "choice"}, {"choice", chosen}, {"probabilities", probabilities}};
  // An empty optional leaves the key out altogether. The table tells that case
  // (CONFIDENCE_MISSING) from a confidence that is present but too low.
  if (confidence) answer["confidence"] = *confidence;
  return {{"answers", {{"q", answer}}}};
}

// The reason of "q", or "invalid".
std::string reason_of(const json& request, const json& reply) {
  const auto calibrated = calibrate_provider_answers(request, reply);
  if (!calibrated) return "invalid";
  // Reads the route of q and no other, so a request checked through this helper has to name its
  // question q.
  return (*calibrated)["vellumo_decision"]["question_routes"]["q"]["reason"];
}

TEST(AnswerCalibration, ChecksAndReasonsAsATable) {
  // Adds up to 1.0, and b leads a by 0.92, so the rows using it turn on the confidence or the
  // shape of the reply, not on these numbers.
  const json good = {{"a", 0.03}, {"b", 0.95}, {"c", 0.02}};
  struct Case {
    const char* name;
    json request;
    json reply;
    std::string reason;
  };
  // Confidence 0.8 passes and 0.79 does not, with equal probabilities. Of the two-option rows, 0.5
  // + 0.45 = 0.95 is refused as a sum, while 0.5 + 0.49 = 0.99 is accepted but its lead of 0.01
  // gives LOW_CONFIDENCE despite a confidence of 0.9. A score must match the mean position: 0 ×
  // 0.1 + 1 × 0.2 + 2 × 0.7 = 1.6, so 1.7 is refused.
  const std::vector<Case> cases = {
      {"advisory", kChoiceRequest, choice("b", good, 0.8), "HIGH_CONFIDENCE_ADVISORY"},
      {"confidence 0.79", kChoiceRequest, choice("b", good, 0.79), "LOW_CONFIDENCE"},
      {"sum 0.95", kTwoOptions, choice("a", {{"a", 0.5}, {"b", 0.45}}, 0.9), "invalid"},
      {"close margin", kTwoOptions, choice("a", {{"a", 0.5}, {"b", 0.49}}, 0.9), "LOW_CONFIDENCE"},
      {"no confidence", kTwoOptions, choice("a", {{"a", 0.5}, {"b", 0.49}}, std::nullopt),
       "CONFIDENCE_MISSING"},
      {"other more probable", kTwoOptions, choice("a", {{"a", 0.4}, {"b", 0.6}}, 0.9), "invalid"},
      {"choice not a criterion", kTwoOptions, choice("z", {{"a", 0.5}, {"b", 0.5}}, 0.9),
       "invalid"},
      {"confidence -0.1", kChoiceRequest, choice("b", good, -0.1), "invalid"},
      {"score passes",
       kScoreRequest,
       {{"answers",
         {{"q",
           {{"type", "score"},
            {"score", 1.6},
            {"probabilities", {{"0", 0.1}, {"1", 0.2}, {"2", 0.7}}}}}}}},
       "UNQUALIFIED_TYPE"},
      {"score off",
       kScoreRequest,
       {{"answers",
         {{"q",
           {{"type", "score"},
            {"score", 1.7},
            {"probabilities", {{"0", 0.1}, {"1", 0.2}, {"2", 0.7}}}}}}}},
       "invalid"},
      {"noul 1.2",
       {{"questions", {{"q", {{"type", "noul"}}}}}},
       {{"answers", {{"q", {{"type", "noul"}, {"noul", 1.2}}}}}},
       "invalid"},
      {"type differs", kChoiceRequest, {{"answers", {{"q", {{"type", "score"}}}}}}, "invalid"},
      {"error", kChoiceRequest,
       [&] {
         json reply = choice("b", good, 0.9);
         // Without this key the answer would be advisory, so the refusal comes from the key alone.
         reply["answers"]["q"]["error"] = "x";
         return reply;
       }(),
       "invalid"},
      {"one more answer", kChoiceRequest,
       [&] {
         json reply = choice("b", good, 0.9);
         // The request never asked r. An answer to an unasked question refuses the whole reply,
         // even though q would pass.
         reply["answers"]["r"] = json::object();
         return reply;
       }(),
       "invalid"},
      {"answers missing", kChoiceRequest, json::object(), "invalid"},
      {"not an object", kChoiceRequest, json::array(), "invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of(c.request, c.reply), c.reason) << c.name;
  }
}

TEST(AnswerCalibration, AnAbstentionIsNeverAdvisory) {
  // Confidence 1.0 and a lead of 1.0 are as strong as an answer can be, so only the chosen
  // criterion, None, can keep this one from being advisory.
  const json request = {
      {"questions", {{"q", {{"type", "choice"}, {"criteria", {{"None", "n"}, {"b", "B"}}}}}}}};
  EXPECT_EQ(reason_of(request, choice("None", {{"None", 1.0}, {"b", 0.0}}, 1.0)),
            "ABSTAIN_CANDIDATE");
}

TEST(AnswerCalibration, TheVerdictReplacesTheProvidersAndKeepsTheOtherKeys) {
  json request = kChoiceRequest;
  // The second question gets a lead of only 0.5 - 0.49 = 0.01 and goes to review. That one is
  // enough to send the overall route to review, although q stays advisory.
  request["questions"]["r"] = {{"type", "choice"}, {"criteria", {{"a", "A"}, {"b", "B"}}}};
  json reply = choice("b", {{"a", 0.03}, {"b", 0.95}, {"c", 0.02}}, 0.9);
  reply["answers"]["r"] = {{"type", "choice"},
                           {"choice", "a"},
                           {"probabilities", {{"a", 0.5}, {"b", 0.49}}},
                           {"confidence", 0.9}};
  // A provider may send this key itself. The comparison below holds only if the calibration
  // overwrites it, while model passes through unchanged.
  reply["vellumo_decision"] = "forged";
  reply["model"] = "m";
  const auto calibrated = calibrate_provider_answers(request, reply);
  ASSERT_TRUE(calibrated);
  EXPECT_EQ((*calibrated)["model"], "m");
  EXPECT_EQ((*calibrated)["vellumo_decision"],
            json::parse(R"({"auto_execute":false,"calibrated_locally":false,"fallback":"system2",
              "mode":"advisory","question_routes":{
              "q":{"reason":"HIGH_CONFIDENCE_ADVISORY","route":"system1_advisory"},
              "r":{"reason":"LOW_CONFIDENCE","route":"system2_review"}},
              "route":"system2_review"})"));
}

TEST(AnswerCalibration, TheRunnerUpIsTheLargestOtherNumber) {
  // The chosen a is left out and the text under c is skipped without an error, which leaves 0.06.
  // With no other entry the result is 0.0.
  EXPECT_DOUBLE_EQ(runner_up_probability({{"a", 0.9}, {"b", 0.06}, {"c", "x"}}, "a"), 0.06);
  EXPECT_DOUBLE_EQ(runner_up_probability({{"a", 1.0}}, "a"), 0.0);
}

}  // namespace
}  // namespace vellumo::decision
