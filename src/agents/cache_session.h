#pragma once
// The cache-affinity tag of a chat request: which requests share a session or the start of a
// conversation, shown in the request's log line. The hashes are keyed with a secret drawn once
// per process run, so they compare only within one run and reveal nothing of the session
// identity; they are never stored or sent.
#include <string>

#include <nlohmann/json.hpp>

#include "agents/request_header_text.h"
#include "base/hashing.h"

namespace vellumo::agents {

// "client=<harness> session=<session> prefix=<prefix> messages=<count>" for a request with
// `headers` and the parsed JSON `body`:
// - harness: the detect_client_harness name;
// - session: the first readable of x-vellumo-session-id, x-opencode-session-id, x-session-id,
//   x-conversation-id, trimmed of white space, hashed to 16 lower-case hex digits (scoped by
//   the harness when x-vellumo-session-id is present at all); "missing" when none is readable
//   or the one taken is empty or over 256 bytes after trimming;
// - prefix: a hash of the roles and contents of the first two messages (at most 4096 bytes of
//   each string content), 16 lower-case hex digits; "none" without a non-empty "messages";
// - count: the length of the "messages" array, 0 when it is absent or not an array.
// The hash key is drawn from the operating system's random source on the first call (once, under
// a one-time initialiser). Pure apart from that; any thread.
std::string derive_cache_session(const RequestHeaders& headers, const nlohmann::json& body);

// The same tag with the hashes keyed by `key`, for callers that hold their own key.
std::string cache_session_tag(const SipHashKey& key, const RequestHeaders& headers,
                              const nlohmann::json& body);

}  // namespace vellumo::agents
