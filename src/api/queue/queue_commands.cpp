/*
 * Carries out the window command that cancels a running request: it reads the id from the
 * arguments, then leaves the decision to the request queue.
 */
#include "api/queue/queue_commands.h"

#include <string>

#include "base/json_strict.h"
#include "api/queue/request_queue.h"

namespace vellumo::api {

core::CommandAnswer cancel_active_inference(core::RuntimeState& state,
                                            const nlohmann::json& args) {
  const auto request_id = core::command_argument(args, "cancel_active_inference", "requestId",
                                                 json_as<std::string>);
  if (!request_id) {
    return fail(request_id.error());
  }
  // A false result covers both an unknown id and a request past cancelling, hence the single
  // message.
  if (!state.request_queue->cancel_active(*request_id)) {
    return fail("Request no longer active or already draining");
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellumo::api
