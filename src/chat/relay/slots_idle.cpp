/*
 * Checks the answer in stages, transport, status, JSON shape and then the flag, each stage
 * guarding the access the next one makes, and leaves with false at the first that does not hold.
 */
#include "chat/relay/slots_idle.h"

#include <nlohmann/json.hpp>

#include "base/json_input.h"

namespace vellumo::gateway {

bool slots_answer_idle(const Result<HttpResponse>& answer) {
  if (!answer || answer->status < 200 || answer->status > 299) {
    return false;
  }
  const auto slots = parse_json_input(answer->body);
  if (!slots || !slots->is_array() || slots->size() != 1 || !slots->front().is_object()) {
    return false;
  }
  const auto& slot = slots->front();
  const auto processing = slot.find("is_processing");
  return processing != slot.end() && processing->is_boolean() && !processing->get<bool>();
}

}  // namespace vellumo::gateway
