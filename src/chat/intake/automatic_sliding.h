#pragma once
// Which chat requests slide: those that ask for a sliding mode, and those whose size and client
// make the gateway manage their context on its own ("automatic sliding").
#include <optional>
#include <string_view>

#include "agents/client_harness.h"
#include "chat/chat_request.h"
#include "chat/intake/sliding_mode.h"

namespace vellumo::chat {

// The DeepSeek Harness's long conversations on the harness lab profiles: true exactly when
// `client` is the DeepSeek Harness, the peer is loopback, and either there is no sliding mode
// and `model` is the pinned local Qwen4 file, or the backend is BrambleDex, the mode is none,
// "recall" or "adaptive", and `model` is "brambledex-lab". Pure.
bool harness_lab_route_matches(std::optional<SlidingMode> mode, agents::ClientHarness client,
                               bool loopback, std::optional<std::string_view> model,
                               bool brambledex_backend);

// A BrambleDex backend slides every chat request with images, whatever the client asked.
// REQUIRES: request.brambledex_backend and request.image_input are set.
bool brambledex_image_rule(const ChatRequest& request);

// Sets request.client_kind for every request and, for "chat/completions" only (other kinds
// never slide), request.automatic_sliding, request.sliding_active and
// request.recall_harness_mode. REQUIRES: request.image_input, request.external_vision,
// request.brambledex_backend and request.peer_loopback are set. Reads the backend
// configuration, engine port and loaded model (local_model_matches).
void decide_sliding(ChatRequest& request, std::optional<SlidingMode> mode);

}  // namespace vellumo::chat
