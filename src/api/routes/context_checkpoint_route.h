#pragma once
// POST /v1/vellumo/context/checkpoint: a coding harness on this machine recovers the context
// checkpoints that the managed BrambleDex runner keeps for its verified session scope; and the
// request body's selector of the checkpoints it asks for.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime_state.h"
#include "api/http_types.h"

namespace vellumo::api {

// Answers one call from the request's peer, headers and raw body, stopping at the first
// refusal, in this order:
//   1. 403 "Context recovery requires a loopback client" unless the peer is 127.x.x.x or ::1;
//   2. 403 "Verified harness scope required" when x-vellumo-harness, x-vellumo-session-id or
//      x-vellumo-session-proof is missing or not visible ASCII, when the proof does not verify
//      on the pinned local model file, or when the archive scope it yields has no scope digest;
//   3. 400 "Invalid checkpoint selector" for a body over 1024 bytes (not parsed) or one that is
//      not a CheckpointSelector;
//   4. 503 "Context recovery requires the managed runtime" unless the backend configuration
//      (read lock held only for the check and the copy) is mode "brambledex" at the runner's
//      fixed base with an API key;
//   5. 400 "Invalid checkpoint receipt" for a receipt that is not 32 lower-case hex digits;
//   6. one request to the runner with the bearer key and X-Vellumo-Context-Scope, bounded by
//      `timeout`: GET <base>/context/checkpoints without a receipt, POST
//      <base>/context/checkpoint {"receipt":...} with one. No answer: 503 "Checkpoint service
//      unavailable"; 404: 404 "Checkpoint unavailable or failed verification"; any other status
//      outside 2xx: 503 with that text; a 2xx body that is not JSON: 502 "Invalid checkpoint
//      response"; else 200 with the runner's JSON written compact with keys sorted at every
//      level, and cache-control "no-store".
// Refusals are GatewayErrorBody answers without a request id or cache-control. Nothing is
// logged or kept; keys, proofs and scopes never reach an answer. Runs on the connection's
// serial executor (the proof check reads one small key file); `state` outlives the call.
boost::asio::awaitable<Response> context_checkpoint_handler(
    std::shared_ptr<core::RuntimeState> state, HttpRequest request,
    std::chrono::milliseconds timeout);

// No receipt: the caller asks for the list of its checkpoints; a receipt names one of them.
struct CheckpointSelector {
  std::optional<std::string> receipt;
};

// The selector written by `body`: one JSON object whose only key may be "receipt", a string or
// null (null reads as no receipt), with nothing but white space around it. None for anything
// else: an empty body, another key, a repeated key, a value of another type, trailing text,
// invalid UTF-8. The receipt's form is not looked at here (see is_checkpoint_receipt).
std::optional<CheckpointSelector> read_checkpoint_selector(std::string_view body);

// True when `receipt` is exactly 32 characters, each "0"-"9" or "a"-"f" (lower case only).
bool is_checkpoint_receipt(std::string_view receipt);

}  // namespace vellumo::api
