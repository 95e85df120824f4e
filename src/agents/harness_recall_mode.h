#pragma once
// Which sliding modes are bound to a coding harness, and when a DeepSeek Harness request is
// large enough for the gateway to manage its context on its behalf.
#include <cstdint>
#include <optional>

#include "agents/client_harness.h"

namespace vellumo::chat {
enum class SlidingMode : std::uint8_t;  // chat/intake/sliding_mode.h
}

namespace vellumo::agents {

// True for the x-vellumo-sliding modes "harness-recall" and "opencode-recall"; false for every
// other mode and for no mode.
bool is_recall_harness_mode(std::optional<chat::SlidingMode> mode);

// What the chat pipeline knows of a request when it decides on automatic recall.
struct HarnessRecallRequest {
  std::optional<chat::SlidingMode> mode;  // the x-vellumo-sliding mode, none without the header
  ClientHarness harness = ClientHarness::unknown;  // detect_client_harness
  bool loopback = false;                           // the peer address is a loopback address
  bool local_model = false;  // served by the managed local engine with the named model loaded
  std::uint64_t message_count = 0;  // elements of "messages", 0 when absent
  std::uint64_t body_bytes = 0;     // the size of the request body
  bool has_tools = false;           // "tools" is a non-empty array
};

// True exactly when the request comes from the DeepSeek Harness over loopback to the loaded
// local model, with no mode or the mode "recall" or "adaptive", and it has more than 31
// messages, or a body over 65,535 bytes, or more than one message together with tools.
bool check_deepseek_harness_recall(const HarnessRecallRequest& request);

}  // namespace vellumo::agents
