#pragma once
// Whether the current turn of a chat request carries image input, so that the router leaves
// vision turns to the vision path.
#include <nlohmann/json.hpp>

namespace vellumo::decision {

// The current message is the last message of "messages" that is not a time reminder. True
// when "messages" is not an array (the request cannot be judged, so it is not routed), or when
// a message of the current turn has an array "content" with an element whose "type" is
// "input_image" or "image_url" or that has an "image_url" member. The current turn is the run
// of "user" messages ending at a current "user" message, or the run of "tool" messages ending
// at a current "tool" message; any other current role, an empty array or one of time reminders
// only gives false. Reads only; pure; any thread.
bool turn_has_image_input(const nlohmann::json& request);

}  // namespace vellumo::decision
