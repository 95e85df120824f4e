#pragma once
// Window selection with a trimmed output and along the offload ladder: when even the selected
// window leaves too little room, the output reserve shrinks, and with a scope the tool outputs
// are cut shorter rung by rung until a window fits. Every candidate is counted through the
// run's context.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "context/compaction/turn_compaction.h"
#include "context/counting/exact_count_context.h"

namespace vellumo::context {

// One rung of a tool-output ladder: the limits handed to offload_tool_outputs.
struct ToolOutputRung {
  std::uint64_t result_limit;
  std::uint64_t current_result_limit;
};

// select_context_window_with_recall with `output_target` and a margin of 1024; when that
// finds no room and `may_trim_output`, the selection again with the output trimmed to what the
// request leaves (at least min(output_target, 1024)), then grown back as far as the selected
// window allows. ProtectedContextTooLarge when neither fits; the selection's other errors.
PlanResult select_window_or_trim_output(const nlohmann::json& request, std::uint32_t token_budget,
                                        std::uint32_t output_target, bool may_trim_output,
                                        bool recall_mode, bool has_scope,
                                        ExactCountContext& context);

// select_window_or_trim_output; when that finds no room with `may_trim_output` and
// `has_scope`, the same over the request with its tool outputs cut along the eight rungs of
// the offload ladder, from (16384, none) to (512, 2048), skipping rungs that change nothing.
// The plan's `archived` and `offloaded` hold the client's messages and its
// `input_tokens_before` the count of the request itself. ProtectedContextTooLarge after the
// last rung.
PlanResult fit_window_with_tool_offload(const nlohmann::json& request, std::uint32_t token_budget,
                                        std::uint32_t output_target, bool may_trim_output,
                                        bool recall_mode, bool has_scope,
                                        ExactCountContext& context);

}  // namespace vellumo::context
