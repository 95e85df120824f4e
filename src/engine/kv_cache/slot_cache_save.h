#pragma once
// Asking the engine to save or restore its slot 0, and the promoted save that keeps whichever
// slot file holds more tokens.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http_client/http_client.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// POST http://127.0.0.1:<port>/slots/0?action=<action> with {"filename": file_name} (a bare
// name inside the engine's --slot-save-path), 120 s for the whole exchange. Answers "n_saved"
// for the action "save", else "n_restored", when it is a non-negative integer; 0 for a missing
// or other value. Errors: "slot <action> request failed: <why>", "slot <action> returned HTTP
// <status> <reason>", "slot <action> returned invalid JSON: <why>" (the bounded reader's
// error, base/json_input.h: a NUL byte and nesting past its limit included). Runs on the async
// run time; takes no lock.
boost::asio::awaitable<Result<std::uint64_t>> llama_slot_action(std::string action,
                                                                std::string file_name,
                                                                HttpClient& client,
                                                                std::uint16_t port);

// Whether a failed slot action's text says the engine takes no slot actions ("404" or "501" in
// it), which turns them off for the run. Pure.
bool slot_actions_unsupported(std::string_view error);

// Saves slot 0 as "<file_name>-staging" in `directory` and keeps it only when it holds more
// tokens than the count file of `file_name` says: then it is renamed over the slot file, the
// count file rewritten and "Saved … KV slot tokens …" logged; otherwise the staged file is
// deleted and "Kept the existing …-token KV prefix; …" logged (stage "kv_slot_cache", level
// "info", id `request_id`). Answers the engine's saved count. Errors: the slot action's texts
// unchanged (the staged file stays, nothing logged), "Could not promote the saved KV slot:
// <why>". Runs on the async run time; the file steps are short and take no lock.
boost::asio::awaitable<Result<std::uint64_t>> save_kv_slot_promoted(core::RuntimeState& state,
                                                                    std::string request_id,
                                                                    std::filesystem::path directory,
                                                                    std::string file_name,
                                                                    std::uint16_t port);

}  // namespace vellumo::engine
