#pragma once
// The outside coding client DSH's desktop profile, dedeze.patch.yml in
// %USERPROFILE%\.dsh\profiles\desktop, kept in step with the loaded model: the model
// registered on the "local" provider with its context window and output limit, and a
// compaction policy for it. The file is edited line by line in a fixed layout; every other
// byte is kept, and a profile of another layout is refused, never rewritten.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// The profile `text` with the model's entry and policy set for `context` tokens and the output
// limit, registering the model when `may_register`. Errors, among others: "Invalid model
// budget", "Insufficient context pressure budget", "Missing <key>", "Duplicate <key>",
// "Local provider does not point at Vellumo", "Unsupported - id list", "Active model is not
// registered in DSH; register it first", "Unsupported numeric <key>". Pure.
Result<std::string> patch_dsh_profile(std::string_view text, std::string_view model_id,
                                      std::uint64_t context, std::uint64_t output_limit,
                                      bool may_register);

// Patches the file at `path`: true when it was replaced (after a backup
// "<name>.bak-vellumo-<ns>" beside it), false when already in step. Errors: the patch's texts,
// "Non-idempotent profile edit", "Invalid profile filename", "Concurrent profile edit" and the
// system's texts; the profile itself is then unchanged. Blocking.
Result<bool> write_dsh_profile(const std::filesystem::path& path, std::string_view model_id,
                               std::uint64_t context, std::uint64_t output_limit,
                               bool may_register);

// Unless VELLUMO_NO_CLIENT_SYNC is set (to anything) or the profile under USERPROFILE does not
// exist: writes it for `model_id` at `context` tokens and logs at "client_sync" under
// `request_id` either "Synced DSH model <id>: context <C>, output <M>, compaction policy.
// Restart DSH to apply." (info) or "DSH model policy not updated: <error>; existing profile
// retained." (warning). Never fails. Blocking.
void sync_dsh_client_profile(core::RuntimeState& state, const std::string& request_id,
                             std::string_view model_id, std::uint64_t context);

}  // namespace vellumo::engine
