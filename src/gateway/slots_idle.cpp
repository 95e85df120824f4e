/*
 * Reports idle only on clear proof: a 2xx answer holding exactly one slot object whose
 * "is_processing" is the boolean false. Anything else counts as busy.
 */
#include "gateway/slots_idle.h"

#include <nlohmann/json.hpp>

namespace vellumo::gateway {

bool slots_answer_idle(const Result<HttpResponse>& answer) {
  if (!answer || answer->status < 200 || answer->status > 299) {
    return false;
  }
  // With exceptions off, malformed JSON gives a discarded value, which fails the array test below.
  const auto slots = nlohmann::json::parse(answer->body, nullptr, false);
  if (!slots.is_array() || slots.size() != 1 || !slots[0].is_object()) {
    return false;
  }
  const auto processing = slots[0].find("is_processing");
  return processing != slots[0].end() && processing->is_boolean() && !processing->get<bool>();
}

}  // namespace vellumo::gateway
