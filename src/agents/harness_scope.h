#pragma once
// The scope input of harness proofs: what an enrolled harness's key is made to vouch for.
//
// The HMAC-SHA-256 input under the harness key is, with nothing between:
//   <label> <harness> "/" <model id> "/" <session identity as its 64 hex characters>
// and, for an output intent only, "/" <intent in decimal>. One label per use keeps a value made
// for one use from standing for another. The enrollment step and the harnesses use these same
// texts.
#include <span>
#include <string_view>

#include "agents/hmac_state.h"
#include "base/error.h"

namespace vellumo::agents {

inline constexpr std::string_view kRequestProofLabel = "vellumo-harness-request-proof-v1/";
inline constexpr std::string_view kArchiveScopeLabel = "vellumo-harness-archive-scope-v1/";
inline constexpr std::string_view kOutputIntentProofLabel = "vellumo-harness-output-intent-v1/";

// The one model that Hermes and OpenCode are accepted on.
inline constexpr std::string_view kFixedLocalModelFileName = "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";

// An HMAC state under `key` that has taken `label`, the harness, the model and the identity of
// the scope input; the caller finishes it or feeds it more. Error "Invalid local coding harness
// scope" unless all hold: `key` is 32 bytes; `harness` is "hermes", "opencode" or
// "deepseek-harness"; `identity` passes parse_hex32; `model` passes validate_model_id; and
// `model` is kFixedLocalModelFileName unless the harness is "deepseek-harness".
// REQUIRES: `label` is one of the three labels above.
Result<HmacState> harness_scope_identity(std::span<const std::uint8_t> key, std::string_view label,
                                         std::string_view harness, std::string_view identity,
                                         std::string_view model);

}  // namespace vellumo::agents
