#pragma once
// Why the cognitive router is not asked about a turn: the skip codes the chat pipeline records.
#include <optional>
#include <string_view>

#include "chat/chat_request.h"

namespace vellumo::chat {

// The facts of the main runtime that can keep the router from being asked.
struct MainRuntimeFacts {
  bool model_loading = false;          // a model load or unload runs
  bool ram_sufficient = false;         // at least 12 GiB of physical RAM known to be available
  bool other_requests_active = false;  // requests are in flight on the main engine
};

// Reads them from the request's state now (the RAM through its physical memory query).
MainRuntimeFacts read_main_runtime_facts(const core::RuntimeState& state);

// The decision routing's code, first match wins: "NON_LOOPBACK", "UNSUPPORTED_ENDPOINT" (not
// "chat/completions"), "MAIN_MODEL_LOADING", "MAIN_RAM_PRIORITY", "MAIN_ENGINE_ACTIVE" (not
// in BrambleDex mode), "CONTEXT_RECOVERY_PRIORITY" (a body of 262,144 bytes or more),
// "VISION_TURN" (the current turn carries images); none: the router is asked. Pure.
std::optional<std::string_view> decision_skip_code(const ChatRequest& request,
                                                   const MainRuntimeFacts& facts);

// The long-context shadow consultation's code, first match wins: "MAIN_MODEL_LOADING",
// "MAIN_RAM_PRIORITY", "MAIN_ENGINE_ACTIVE", "CONTEXT_RECOVERY_PRIORITY" (no exact input count
// known); none: the router is asked. Pure.
std::optional<std::string_view> shadow_skip_code(const ChatRequest& request,
                                                 const MainRuntimeFacts& facts);

}  // namespace vellumo::chat
