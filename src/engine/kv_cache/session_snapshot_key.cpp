/*
 * Turns a chat request into the key its conversation's snapshots are stored under.
 * session_snapshot_key does the part that touches run-time state and disk: it builds a scope
 * string from the loaded model, plan and engine, then loads the secret. canonical_prefix_hmac is
 * the pure part, which hashes that scope with the request's opening messages and settings. Since
 * hashing stops at the first user message, later turns of a conversation give the same key while
 * its opening and settings stay unchanged.
 */
#include "engine/kv_cache/session_snapshot_key.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/hashing.h"
#include "base/json_write.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/kv_cache/session_snapshot_secret.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/process/llama_server_exe.h"

namespace vellumo::engine {

namespace {

using nlohmann::json;

constexpr std::size_t kSecretBytes = 32;

// Copied into the hashed text as they stand, so a conversation whose tools or response format
// change midway gets a new key. Adding or removing a name here changes the key of requests that
// carry it, and their stored snapshots are no longer found.
constexpr const char* kKeyedSettings[] = {"tools",
                                          "tool_choice",
                                          "parallel_tool_calls",
                                          "chat_template_kwargs",
                                          "reasoning_effort",
                                          "reasoning",
                                          "response_format",
                                          "user"};

bool is_text_part(const json& part) {
  if (!part.is_object()) {
    return false;
  }
  const auto type = part.find("type");
  const auto text = part.find("text");
  return type != part.end() && *type == "text" && text != part.end() && text->is_string();
}

// A user message that opens the conversation: text content only.
bool qualifying_user_message(const json& message) {
  // find needs an object here; opening_branch has already established that by finding a "role" in
  // the message.
  const auto content = message.find("content");
  if (content == message.end()) {
    return false;
  }
  if (content->is_string()) {
    return true;
  }
  // The empty check matters because all_of is true for an empty range, which would let a message
  // without text open a conversation.
  return content->is_array() && !content->empty() &&
         std::all_of(content->begin(), content->end(), is_text_part);
}

// The leading system and developer messages and the first user message; none when the
// messages do not open that way.
std::optional<json> opening_branch(const json& messages) {
  json branch = json::array();
  for (const json& message : messages) {
    // A message that is not an object takes the same exit as one without a role.
    const auto role = message.is_object() ? message.find("role") : message.end();
    if (role == message.end() || !role->is_string()) {
      return std::nullopt;
    }
    if (*role == "system" || *role == "developer") {
      branch.push_back(message);
      continue;
    }
    if (*role == "user" && qualifying_user_message(message)) {
      // For system, user A, assistant, user B the branch is system and user A, just as on the
      // first turn.
      branch.push_back(message);
      return branch;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Sets context and kv_type only once every lookup has succeeded; on none they keep the caller's
// values.
std::optional<std::string> fingerprint_scope(core::RuntimeState& state,
                                             const std::optional<std::string>& harness_scope,
                                             std::uint32_t& context, std::string& kv_type) {
  // Two levels to test: the outer one is empty when the lock is poisoned, the inner one when no
  // model is stored.
  const auto loaded = state.loaded_model.get();
  if (!loaded || !*loaded) {
    return std::nullopt;
  }
  const auto plan = state.runtime_plan.get();
  if (!plan || !*plan) {
    return std::nullopt;
  }
  const auto config = state.backend_config.get();
  if (!config) {
    return std::nullopt;
  }
  const auto engine = resolve_llama_server_exe(config->llama_server_path);
  if (!engine) {
    return std::nullopt;
  }
  context = (*loaded)->context;
  kv_type = (*plan)->kv_cache;
  const std::string model =
      slot_cache_file_name(core::path_from_utf8((*loaded)->model_path), context, kv_type);
  // The engine executable goes through the same naming function as the model, with 0 and "engine"
  // in the places of context and KV type. Putting it in the scope keeps one engine's KV state from
  // being offered to another.
  const std::string server = slot_cache_file_name(*engine, 0, "engine");
  if (harness_scope) {
    return fmt::format("{}:{}:harness:{}", model, server, *harness_scope);
  }
  return fmt::format("{}:{}", model, server);
}

}  // namespace

std::optional<SessionSnapshotKey> canonical_prefix_hmac(const json& body, std::string_view scope,
                                                        std::uint32_t context,
                                                        std::string_view kv_type,
                                                        std::string_view secret) {
  if (scope.empty() || secret.size() != kSecretBytes || context == 0 || kv_type.empty() ||
      !body.is_object()) {
    return std::nullopt;
  }
  const auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array()) {
    return std::nullopt;
  }
  auto branch = opening_branch(*messages);
  if (!branch) {
    return std::nullopt;
  }
  // nlohmann::json keeps object keys in ascending byte order at every depth, and its compact
  // form escapes exactly the characters the key's canonical text escapes.
  json canonical = {{"version", 1},
                    {"model", std::string(scope)},
                    {"context", context},
                    {"kv_type", std::string(kv_type)},
                    {"branch", std::move(*branch)}};
  for (const char* member : kKeyedSettings) {
    // Presence is tested, not value: "tools": null and a missing "tools" hash differently.
    if (const auto found = body.find(member); found != body.end()) {
      canonical[member] = *found;
    }
  }
  // Scope, KV type and context travel with the digest because the commit writes them to the
  // metadata and the lookup compares them again.
  return SessionSnapshotKey{.key = hmac_sha256_hex(secret, to_compact(canonical)),
                            .scope = std::string(scope),
                            .kv_type = std::string(kv_type),
                            .context = context};
}

std::optional<SessionSnapshotKey> session_snapshot_key(
    core::RuntimeState& state, const json& body, const std::optional<std::string>& harness_scope) {
  // Filled by fingerprint_scope; the zero and the empty string do not reach the hash, since a
  // missing scope returns first.
  std::uint32_t context = 0;
  std::string kv_type;
  const auto scope = fingerprint_scope(state, harness_scope, context, kv_type);
  if (!scope) {
    return std::nullopt;
  }
  const auto directory = slot_cache_dir();
  if (!directory) {
    return std::nullopt;
  }
  // Runs before the body is examined, so a request that ends up without a key can still create the
  // secret file.
  const auto secret = load_or_create_session_secret(*directory);
  if (!secret) {
    return std::nullopt;
  }
  return canonical_prefix_hmac(body, *scope, context, kv_type, *secret);
}

}  // namespace vellumo::engine
