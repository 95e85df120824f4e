#pragma once
// Chat requests with images handed whole to the outside vision-language endpoint of the Vision
// settings, and that endpoint's answer relayed to the client. Such a request never enters the
// request queue, never waits for a model load, is not rewritten and writes no token-usage
// record: it leaves the road right after its intake rules.
#include <boost/asio/awaitable.hpp>

#include "chat/chat_request.h"
#include "api/http_types.h"

namespace vellumo::chat {

// Whether `request`, past its intake rules, goes to the Vision endpoint: a "chat/completions"
// request whose intake set `external_vision` (image input, Vision enabled, backend not
// BrambleDex). Completions and responses requests never do. Pure.
bool routes_to_external_vision(const ChatRequest& request);

// Sends request.body (taken over, not copied) to the Vision endpoint and answers what the
// client gets, always with x-request-id:
//   500 "Vision configuration unavailable" when the Vision settings' lock is poisoned (read
//       once, under the lock only while copying);
//   400 with the text of normalize_vl_chat_url() for an unusable endpoint;
//   400 "No Vision model selected" when the model is blank;
//   otherwise logs (info, "vision", "Routing multimodal chat to external Vision model: <m>")
//   and POSTs the body as JSON, its "model" replaced by the trimmed model <m> and every other
//   member (stream included) unchanged, with "Authorization: Bearer <key>" when the trimmed
//   key is not empty and no header of the client's, bounded by request.timing's
//   external_vision_chat;
//   502 "External Vision provider unavailable: <error>" when the transport failed (logged as
//       error "External Vision transport failed: <error>");
//   502 "External Vision provider HTTP <status>: <first 500 characters of its body>" for a
//       status outside 2xx (logged as error "External Vision provider returned HTTP <status>");
//   200 for any 2xx, with the endpoint's Content-Type when it is printable ASCII (else
//       "application/json") and its body streamed as it arrives; a transfer that fails midway
//       ends the connection without the final chunk.
// Refusals are GatewayErrorBody answers. The key is never logged nor put in an answer. Runs on
// the connection's serial executor; a client that leaves drops the upstream request.
// REQUIRES: routes_to_external_vision(request).
boost::asio::awaitable<api::Response> route_to_external_vision(ChatRequest request);

}  // namespace vellumo::chat
