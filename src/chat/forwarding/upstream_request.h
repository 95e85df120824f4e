#pragma once
// The HTTP request the gateway sends to the inference backend.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/http_client/http_client.h"
#include "chat/intake/sliding_mode.h"
#include "core/settings/backend_config.h"

namespace vellumo::chat {

// The backend URL of an endpoint: `base_url` without its trailing "/" characters (after
// trimming white space), "/", then `endpoint_kind` ("chat/completions", "completions" or
// "responses"). No path is added per backend mode.
std::string upstream_url(std::string_view base_url, core::EndpointKind endpoint_kind);

// What the request carries besides its URL and body.
struct UpstreamCredentials {
  std::optional<std::string> runtime_generation;  // from the BrambleDex readiness probe
  std::optional<SlidingMode> sliding_mode;        // harness-recall adds the context scope
  std::optional<std::string> recall_key;          // the client's recall key (64 hex)
  std::string api_key;                            // the backend's key as configured
};

// `body` as compact JSON, written into one buffer reserved for a little more than
// `body_bytes` (the size of the body as received, which the rewriting changes by little), so
// that the text of a large body is never copied while it is written. Pure; any thread.
std::string upstream_body_text(const nlohmann::json& body, std::uint64_t body_bytes);

// A POST of `body_text` (compact JSON, upstream_body_text), taken over without a copy, to `url`
// with "Content-Type: application/json" and then,
// in this order: "X-Vellumo-Runtime-Generation" when a runtime generation is present;
// "X-Vellumo-Context-Scope" with the disk-recall digest of the recall key when the sliding mode
// is exactly "harness-recall" and the key is accepted (a rejected key only omits the header);
// the API key with surrounding white space removed as the bearer credential
// ("Authorization: Bearer <key>") unless that leaves it empty. No time-out of its own: only the
// shared client's connect time-out applies. Pure; any thread.
vellumo::HttpRequest build_upstream_request(const std::string& url,
                                            const UpstreamCredentials& credentials,
                                            std::string body_text);

}  // namespace vellumo::chat
