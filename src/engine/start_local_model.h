#pragma once
// The window command start_local_model: the page's Load model action for the managed
// llama-server.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/command_body.h"
#include "core/command_context.h"

namespace vellumo::engine {

// start_local_model {modelPath, context, parallelSlots, flashAttention, speculativeDecoding,
// speculativeMode, draftModelPath, draftTokens, performanceMode, forceReload}: all ten keys
// required, refused in that order with the argument error. Claims the model-operation flag
// ("Another model load is in progress. Wait for it to finish or unload the current model
// first." while another operation holds it) and only then clears coolSplitActive, so a refused
// call leaves the running operation's flag alone. Logs "model_load" running under a new
// request id; "Config lock failed" and "BrambleDex selected; use its managed Load model
// control." end the call. Then loads through the adaptive-prefill ladder, reports "Model
// ready" 100 or "Model load failed" 100 with their log entries, and answers the load's text
// (a JSON string) or its error. Runs on the async run time.
boost::asio::awaitable<core::CommandAnswer> start_local_model(core::CommandContext& context,
                                                              nlohmann::json args);

}  // namespace vellumo::engine
