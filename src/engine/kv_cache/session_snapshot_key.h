#pragma once
// The key of one conversation on one model, engine, context and KV cache type: an HMAC of the
// conversation's opening messages and request settings, under the installation's secret.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records/session_snapshot_key.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// The key of `body`: HMAC-SHA-256 under `secret` of the compact canonical JSON {"version": 1,
// "model": scope, "context", "kv_type", "branch": the leading system and developer messages
// and the first user message (text content only), and each of "tools", "tool_choice",
// "parallel_tool_calls", "chat_template_kwargs", "reasoning_effort", "reasoning",
// "response_format", "user" the body has (null counts)}, keys in byte order at every depth.
// None when the scope, kv_type or context is empty, the secret is not 32 bytes, or the
// messages hold no qualifying opening (a message without a string "role", an assistant or
// tool message first, a user message with a non-text part). Pure; any thread.
std::optional<SessionSnapshotKey> canonical_prefix_hmac(const nlohmann::json& body,
                                                        std::string_view scope,
                                                        std::uint32_t context,
                                                        std::string_view kv_type,
                                                        std::string_view secret);

// The key of a request `body` to the running engine: the loaded model's path and context, the
// plan's kvCache, the engine executable (resolve_llama_server_exe of llamaServerPath), the
// harness scope when given, and the secret of the slots folder. None when a lock is poisoned,
// no model or plan is stored, the engine or the secret cannot be found, or the body gives no
// key. Takes the read locks one at a time; scans folders and reads files, so async code runs
// it on the blocking pool.
std::optional<SessionSnapshotKey> session_snapshot_key(
    core::RuntimeState& state, const nlohmann::json& body,
    const std::optional<std::string>& harness_scope);

}  // namespace vellumo::engine
