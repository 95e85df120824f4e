/*
 * Decides whether a provider's reply can be taken and whether its answers may serve as advice.
 * calibrate_provider_answers makes two passes: the first checks every answer against its question
 * and drops the whole reply on one misfit, the second gives each answer a reason and a route. The
 * second pass reads members unchecked because the first has proved them present, so the order
 * matters. Only a confident "choice" answer can reach "system1_advisory", and a single question
 * routed elsewhere turns the overall route to "system2_review".
 */
#include "decision/answer_calibration.h"

#include <cmath>
#include <string>

#include "core/ascii_case.h"

namespace vellumo::decision {

namespace {

// Tolerances for rounded numbers: how far another option may exceed the chosen one, the sum may
// stray from 1, and a stated score may lie from its distribution's mean.
constexpr double kChosenSlack = 0.000001;
constexpr double kSumSlack = 0.02;
constexpr double kScoreSlack = 0.05;
constexpr double kMinChosenProbability = 0.9;
constexpr double kMinMargin = 0.2;
constexpr double kMinConfidence = 0.8;

using Json = nlohmann::json;

// The member `key` of `object` when it is a number from 0 to 1.
std::optional<double> unit_number(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) {
    return std::nullopt;
  }
  const double value = found->get<double>();
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(value >= 0.0 && value <= 1.0)) {
    return std::nullopt;
  }
  return value;
}

// A pointer into `object`, valid while that member exists; null when the key is absent. A member
// holding JSON null still gives a non-null pointer, so callers check the type as well.
const Json* member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool choice_answer_fits(const Json& question, const Json& answer) {
  const Json* criteria = member(question, "criteria");
  const Json* probabilities = member(answer, "probabilities");
  const Json* choice = member(answer, "choice");
  if (!criteria || !criteria->is_object() || !probabilities || !probabilities->is_object() ||
      !choice || !choice->is_string() || !criteria->contains(*choice) ||
      probabilities->size() != criteria->size()) {
    return false;
  }
  const Json* chosen = member(*probabilities, choice->get_ref<const std::string&>());
  if (!chosen || !chosen->is_number()) {
    return false;
  }
  const double p = chosen->get<double>();
  double sum = 0.0;
  for (const auto& [key, value] : probabilities->items()) {
    if (!value.is_number() || !criteria->contains(key)) {
      return false;
    }
    const double v = value.get<double>();
    if (!(v >= 0.0 && v <= 1.0) || v > p + kChosenSlack) {
      return false;
    }
    sum += v;
  }
  return std::fabs(sum - 1.0) <= kSumSlack;
}

bool score_answer_fits(const Json& question, const Json& answer) {
  const Json* criteria = member(question, "criteria");
  const Json* probabilities = member(answer, "probabilities");
  const Json* score = member(answer, "score");
  if (!criteria || !criteria->is_array() || !probabilities || !probabilities->is_object() ||
      probabilities->size() != criteria->size() || !score || !score->is_number()) {
    return false;
  }
  const auto labels = criteria->size();
  const double s = score->get<double>();
  // A score lies on the scale of the criteria's indexes, fractions allowed: 0 to 2 for three
  // criteria. An empty list gives an upper bound of -1, so no score fits.
  if (!(s >= 0.0 && s <= static_cast<double>(labels) - 1.0)) {
    return false;
  }
  double sum = 0.0;
  double expected = 0.0;
  for (std::size_t i = 0; i < labels; ++i) {
    const auto p = unit_number(*probabilities, std::to_string(i));
    if (!p) {
      return false;
    }
    sum += *p;
    // Builds the mean index. Probabilities 0.1, 0.2 and 0.7 give 0.2 + 1.4 = 1.6, so a stated
    // score of 1.62 fits and 1.7 does not.
    expected += static_cast<double>(i) * *p;
  }
  return std::fabs(sum - 1.0) <= kSumSlack && std::fabs(expected - s) <= kScoreSlack;
}

bool answer_fits(const Json& question, const Json& answer) {
  if (!answer.is_object()) {
    return false;
  }
  const Json* question_type = member(question, "type");
  const Json* answer_type = member(answer, "type");
  // Both sides must state the same type or neither may state one; after this, a null question_type
  // means that the answer has none either.
  if ((question_type == nullptr) != (answer_type == nullptr) ||
      (question_type && *question_type != *answer_type)) {
    return false;
  }
  if (answer.contains("error")) {
    return false;
  }
  // Leaving confidence out is accepted here and shows up later as CONFIDENCE_MISSING for a choice;
  // a value that is present but out of range invalidates the reply.
  if (answer.contains("confidence") && !unit_number(answer, "confidence")) {
    return false;
  }
  if (!question_type) {
    return true;
  }
  if (*question_type == "choice") return choice_answer_fits(question, answer);
  if (*question_type == "noul") return unit_number(answer, "noul").has_value();
  if (*question_type == "score") return score_answer_fits(question, answer);
  return true;
}

bool is_abstention(std::string_view choice) {
  return core::equals_ignoring_ascii_case(choice, "none") ||
         core::equals_ignoring_ascii_case(choice, "retry") ||
         core::equals_ignoring_ascii_case(choice, "reject");
}

// The reason code of one checked answer.
std::string_view route_reason(const Json& question, const Json& answer) {
  // Relies on answer_fits having passed, since at() would throw on a missing member. Abstention is
  // tested before confidence, so "none" at 0.99 is still ABSTAIN_CANDIDATE.
  const Json* type = member(question, "type");
  if (!type || *type != "choice") {
    return "UNQUALIFIED_TYPE";
  }
  const auto& choice = answer.at("choice").get_ref<const std::string&>();
  if (is_abstention(choice)) {
    return "ABSTAIN_CANDIDATE";
  }
  const Json* confidence = member(answer, "confidence");
  if (!confidence || !confidence->is_number()) {
    return "CONFIDENCE_MISSING";
  }
  const auto& probabilities = answer.at("probabilities");
  const double p = probabilities.at(choice).get<double>();
  if (p < kMinChosenProbability) {
    return "LOW_CONFIDENCE";
  }
  // For example, 0.93 against a runner-up of 0.05 leaves a margin of 0.88; with confidence 0.85
  // the answer is advisory, with 0.75 it is LOW_CONFIDENCE.
  if (p - runner_up_probability(probabilities, choice) < kMinMargin ||
      confidence->get<double>() < kMinConfidence) {
    return "LOW_CONFIDENCE";
  }
  return "HIGH_CONFIDENCE_ADVISORY";
}

}  // namespace

double runner_up_probability(const nlohmann::json& probabilities, std::string_view chosen) {
  double runner_up = 0.0;
  for (const auto& [key, value] : probabilities.items()) {
    // Excludes the chosen option by key, not by value, so an equally probable rival still counts
    // and brings the margin to 0.
    if (key != chosen && value.is_number()) {
      runner_up = std::max(runner_up, value.get<double>());
    }
  }
  return runner_up;
}

std::optional<nlohmann::json> calibrate_provider_answers(const nlohmann::json& request,
                                                         nlohmann::json reply) {
  const Json* questions = member(request, "questions");
  if (!questions || !questions->is_object() || !reply.is_object()) {
    return std::nullopt;
  }
  const Json* answers = member(reply, "answers");
  // With equal counts, finding an answer for every question id below also proves that there are no
  // extra answers.
  if (!answers || !answers->is_object() || answers->size() != questions->size()) {
    return std::nullopt;
  }
  for (const auto& [id, question] : questions->items()) {
    const Json* answer = member(*answers, id);
    if (!answer || !answer_fits(question, *answer)) {
      return std::nullopt;
    }
  }
  Json question_routes = Json::object();
  std::string_view overall = "system1_advisory";
  for (const auto& [id, question] : questions->items()) {
    const auto reason = route_reason(question, answers->at(id));
    const bool advisory = reason == "HIGH_CONFIDENCE_ADVISORY";
    question_routes[id] = {{"reason", reason},
                           {"route", advisory ? "system1_advisory" : "system2_review"}};
    if (!advisory) {
      overall = "system2_review";
    }
  }
  reply["vellumo_decision"] = {
      {"auto_execute", false}, {"calibrated_locally", false},        {"fallback", "system2"},
      {"mode", "advisory"},    {"question_routes", question_routes}, {"route", overall}};
  return reply;
}

}  // namespace vellumo::decision
