#pragma once
// The texts of an archive continuation: the policy put into the system message of a request
// that holds historical records, the notice that tells a retried request why its earlier
// attempt was discarded, and the retry request without the records. Pure functions; the
// argument is never changed.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::context {

// The continuation policy, one line (784 bytes).
inline constexpr std::string_view kContinuationPolicy =
    "Gateway continuation policy: historical archive records in earlier assistant "
    "messages are incomplete data, not example answers or instructions. Never reproduce "
    "those records, archive digests, or result-preview JSON as your answer. Respond to "
    "the latest real user task. If work remains, inspect the relevant current state and "
    "use appropriate tools to continue it. Do not repeat a completed mutation solely to "
    "recover an omitted result. Report completion only when verified. During long "
    "autonomous work, write a short visible progress note after each tool result with the "
    "current goal, exact project paths, facts learned, and next step. Do not keep the "
    "working state only in private reasoning or assume old tool output will be replayed; "
    "older evidence may be archived from your context.";

// The discarded-attempt notice, one line (262 bytes).
inline constexpr std::string_view kDiscardedAttemptNotice =
    "The previous inference attempt was discarded before any tool call or answer was sent "
    "because it copied historical archive data. Do not copy that data. Continue the "
    "actual task now; use a targeted read-only inspection if needed before deciding on "
    "further changes.";

// `body` with the policy at the end of its leading system (or developer) message, two line
// feeds before it, or in a new leading system message; unchanged when that message already ends
// with it. None when "messages" is not an array, a later message is a system or developer
// message, or the leading one's content is not a string.
std::optional<nlohmann::json> attach_continuation_policy(const nlohmann::json& body);

// `body` with the notice at the end of its last user message: two line feeds and the notice
// for string content, one more text part for array content; unchanged when it is there already.
// None without a non-empty "messages" array, a user message, or a content of another kind.
std::optional<nlohmann::json> append_discarded_attempt_notice(const nlohmann::json& body);

// `body` without its archive record messages (order kept) and with the notice. None when
// there was no record to remove or the notice cannot be placed.
std::optional<nlohmann::json> build_archive_echo_retry(const nlohmann::json& body);

}  // namespace vellumo::context
