#pragma once
// The window's read-only views of the BrambleDex runner: its status and its live slots. They
// never start, stop or change the runner and never show a credential.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "engines/brambledex_runtime_status.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// `status` for the window: the keys phase, detail, ready, localVision, localVisionStatus,
// batchSlots, activeSlotLimit, admissionReason, runtimeHealth, slotAdmission, nativeMemory,
// hostMemory, runtimeGeneration, contextCheckpointConfigured, nativeBatchKvSnapshot in this
// order; absent fields are null, the runner's objects are passed through as received.
nlohmann::ordered_json serialize_brambledex_status(const BrambleDexRuntimeStatus& status);

// The window command brambledex_runtime_status (no arguments): "not_selected" "Select
// BrambleDex first." in another backend mode, otherwise a status probe's answer. Errors:
// "Config lock failed", the probe's own errors. Runs on the async run time.
boost::asio::awaitable<core::CommandAnswer> brambledex_runtime_status(core::RuntimeState& state,
                                                                      nlohmann::json args);

// The window command brambledex_live_slots (no arguments): null unless the mode is
// "brambledex" with a desktop credential and a ready model; otherwise the runner's GET
// /v1/slots (2 s) passed through when it is exactly 4 slots, slot i with "id" i and a true or
// false "is_processing", and null when it is not. Errors: "Config lock failed", "Slot
// telemetry unavailable" (not answered, or a status outside 200 to 299), "Invalid slot
// telemetry" (not a JSON array). Runs on the async run time.
boost::asio::awaitable<core::CommandAnswer> brambledex_live_slots(core::RuntimeState& state,
                                                                  nlohmann::json args);

}  // namespace vellumo::engines
