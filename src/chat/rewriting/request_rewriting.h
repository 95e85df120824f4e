#pragma once
// Request rewriting for the selected backend and model family, and the snapshots it fixes for
// the later stages.
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// Rewrites request.body in place, in this order:
// 1. the default model: an object body whose "model" is absent, not a string or blank gets the
//    backend snapshot's model;
// 2. in the managed-engine modes, for "chat/completions" only: the Tandrel² runtime block (mode
//    "tandrel2"), the consolidation of system messages and the tool_choice normalisation; a
//    refusal of one of them ends the rewriting and is answered (400 for a tool_choice the engine
//    cannot take, with its text and no log entry);
// 3. the snapshots, for every backend: request.language (the language policy; reasoning Thai
//    and response auto when its lock is poisoned), request.context_window (65536 when its lock
//    is poisoned) and request.model (the body's "model" when a string, else the snapshot's);
// 4. in the managed-engine modes: the model-mismatch notice and the reasoning rewrites of the
//    Qwen3.8 (every endpoint kind), Nemotron Bolt and pinned Qwen4 ("chat/completions" only)
//    families, each logged when it changed the body.
// Shared state is read and written only through short locks.
StageResult<> rewrite_request(ChatRequest& request);

// The ids that a list of JSON objects carries, as the rewriting compares them (the "id" of tool
// calls, the "tool_call_id" of tool results): the string values of member `key` of the objects
// in `items`. Elements that are not objects, objects without the key and values that are not
// strings are skipped; `items` that is not an array gives the empty set. Pure.
std::set<std::string> collect_string_ids(const nlohmann::json& items, std::string_view key);

}  // namespace vellumo::chat
