#pragma once
// The recall scope of an OpenCode session: the name of its recall archive, reachable only by
// the OpenCode installation that holds the provider credential, and never the raw session id.
//
// The installation's secret seed is %LOCALAPPDATA%\Vellumo\opencode-recall-scope.bin, exactly
// 32 raw bytes written by an outside step; the program only reads it (again on every call) and
// never creates it. Under the seed, HMAC-SHA-256 gives:
//   provider credential = tag(kOpenCodeProviderCredentialLabel), configured into OpenCode;
//   recall scope        = tag(kOpenCodeSessionScopeLabel + session id).
// The outside step uses these same label texts. Seed, credential and scope never reach a log
// line or an error text.
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::agents {

inline constexpr std::string_view kOpenCodeProviderCredentialLabel =
    "vellumo-opencode-provider-auth-v1";
// Names the fixed local model's family folder and file, so every scope is tied to that model.
inline constexpr std::string_view kOpenCodeSessionScopeLabel =
    "vellumo-opencode-session-scope-v1/Qwen4-35B-A3B-Uncensored/"
    "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf/";

// The recall scope (64 lower-case hex) of the OpenCode session `session_id`, once `credential`
// (64 hex digits, either case; the caller passes the empty text for a missing header) proves
// the installation. Errors, in this order:
// - "Local profile directory unavailable": there is no data folder;
// - "OpenCode recall scope not configured": the seed file cannot be opened;
// - "Recall seed read failed": reading it failed (at most 33 bytes are read);
// - "Invalid local OpenCode recall scope": the session id is not 12 to 164 bytes beginning
//   with "ses_" and made of ASCII letters, digits, '_' and '-', or the seed is not 32 bytes;
// - "Invalid local OpenCode recall credential": the credential is not 64 hex digits, or is not
//   the installation's (compared in constant time).
// Any thread; blocks on one small file read.
Result<std::string> derive_opencode_recall_scope(std::string_view credential,
                                                 std::string_view session_id);

}  // namespace vellumo::agents
