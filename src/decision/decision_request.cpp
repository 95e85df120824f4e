/*
 * Checks a decision request's shape without changing it, and builds the JSON error with which a
 * route refuses. validate_decision_request tests the outer object and its media lists first, then
 * hands each question to question_fits, which picks the criteria check by the question's type. The
 * first failed rule ends the check with a plain false, so the caller learns that a request is
 * unfit but not why. decision_error works from a code alone, first to its status and then to the
 * body.
 */
#include "decision/decision_request.h"

#include <string>

#include "api/json_response.h"

namespace vellumo::decision {

namespace {

constexpr std::size_t kMaxQuestions = 8;
constexpr std::string_view kImagePrefix = "data:image/";

// The unsigned test must come first: read as a signed 64-bit value, 2^64 - 1 would turn negative
// and be refused. A float such as 1.0 is no integer here.
bool is_non_negative_integer(const nlohmann::json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool images_fit(const nlohmann::json& images) {
  if (!images.is_array() || images.size() > 1) {
    return false;
  }
  for (const auto& image : images) {
    // The type test guards get_ref, which throws on a value that is not a string; the reference
    // spares a copy of the image text.
    if (!image.is_string() || !image.get_ref<const std::string&>().starts_with(kImagePrefix)) {
      return false;
    }
  }
  return true;
}

bool score_criteria_fit(const nlohmann::json& question) {
  const auto criteria = question.find("criteria");
  if (criteria == question.end() || !criteria->is_array() || criteria->size() < 2 ||
      criteria->size() > 10) {
    return false;
  }
  for (const auto& label : *criteria) {
    if (!label.is_string()) return false;
  }
  return true;
}

bool choice_criteria_fit(const nlohmann::json& question) {
  const auto criteria = question.find("criteria");
  return criteria != question.end() && criteria->is_object() && !criteria->empty() &&
         criteria->size() <= 255;
}

bool question_fits(const nlohmann::json& question) {
  // The scan covers the whole question, criteria included: a choice entry "image" with a text
  // value is refused, while "image": 0 passes.
  if (!question.is_object() || contains_inline_media(question)) {
    return false;
  }
  if (const auto render = question.find("render");
      render != question.end() && render->is_string() && *render == "media") {
    return false;
  }
  const auto type = question.find("type");
  if (type == question.end() || !type->is_string()) {
    return false;
  }
  if (*type == "noul") return true;
  if (*type == "score") return score_criteria_fit(question);
  if (*type == "choice") return choice_criteria_fit(question);
  return false;
}

}  // namespace

bool contains_inline_media(const nlohmann::json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if ((key == "image" || key == "video") && !is_non_negative_integer(member)) {
        return true;
      }
      if (contains_inline_media(member)) {
        return true;
      }
    }
    return false;
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (contains_inline_media(element)) return true;
    }
  }
  return false;
}

bool validate_decision_request(const nlohmann::json& request) {
  if (!request.is_object()) {
    return false;
  }
  const auto questions = request.find("questions");
  if (questions == request.end() || !questions->is_object() || questions->empty() ||
      questions->size() > kMaxQuestions) {
    return false;
  }
  if (const auto images = request.find("images"); images != request.end() && !images_fit(*images)) {
    return false;
  }
  // Null is no array, so "videos": null is refused although a missing key passes.
  if (const auto videos = request.find("videos");
      videos != request.end() && (!videos->is_array() || !videos->empty())) {
    return false;
  }
  for (const auto& [id, question] : questions->items()) {
    if (!question_fits(question)) {
      return false;
    }
  }
  return true;
}

api::CompleteResponse decision_error_response(http::status status, std::string_view code) {
  // nlohmann::json reads a list of pairs that each start with a string as an object, hence the
  // doubled braces.
  const nlohmann::json body = {
      {"error", {{"code", code}, {"fallback", "system2"}, {"type", "decision_error"}}}};
  return api::json_response(status, body);
}

http::status decision_error_status(std::string_view code) {
  if (code == "INVALID_DECISION_REQUEST") return http::status::bad_request;
  if (code == "DECISION_BUSY") return http::status::too_many_requests;
  if (code == "INVALID_PROVIDER_RESPONSE" || code == "PROVIDER_REJECTED" ||
      code == "INVALID_DECISION_RESPONSE") {
    return http::status::bad_gateway;
  }
  return http::status::service_unavailable;
}

api::CompleteResponse decision_error(std::string_view code) {
  return decision_error_response(decision_error_status(code), code);
}

}  // namespace vellumo::decision
