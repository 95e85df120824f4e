#pragma once
// The window command start_local_model: the page's Load model action for the managed
// llama-server.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/commands/command_context.h"

namespace vellumo::engine {

// start_local_model {modelPath, context, parallelSlots, flashAttention, speculativeDecoding,
// speculativeMode, draftModelPath, draftTokens, performanceMode, forceReload}: all ten keys
// required, refused in that order with the argument error. Claims the model-operation flag
// ("Another model load is in progress. Wait for it to finish or unload the current model
// first." while another operation holds it) and only then clears coolSplitActive, so a refused
// call leaves the running operation's flag alone. Logs "model_load" running under a new
// request id, then loads through the load driver (engine/load/model_load_driver.h: its
// refusals, ladder and final report), logs "model_load" success "Model ready: <text>" after a
// success, and answers the load's text (a JSON string) or its error. Runs on the async run
// time.
boost::asio::awaitable<core::CommandAnswer> start_local_model(core::CommandContext& context,
                                                              nlohmann::json args);

}  // namespace vellumo::engine
