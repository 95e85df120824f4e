#pragma once
// ChatRequest: the per-request context of one chat, completion or responses request, owned by
// its handler from entry to the answer. Each stage of the road sets the members it names and
// later stages read them; a streamed answer takes what it still needs into its relay.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/http/fields.hpp>
#include <nlohmann/json.hpp>

#include "agents/client_harness.h"
#include "api/queue/queue_permit.h"
#include "base/clock.h"
#include "base/http_client/http_client.h"
#include "base/timing.h"
#include "chat/intake/sliding_mode.h"
#include "core/records/language_policy.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"

namespace vellumo::chat {

struct ChatRequest {
  // --- Set at entry.
  std::shared_ptr<core::RuntimeState> state;
  std::string request_id;                  // "req-<n>"
  core::EndpointKind endpoint_kind = core::EndpointKind::chat_completions;
  Clock::MonotonicPoint start;             // every elapsedMs counts from here
  boost::beast::http::fields headers;      // as the client sent them
  std::optional<std::string> peer;         // the peer's IP text; none for internal callers
  // The body bytes as received; released by the body intake once parsed, `body_bytes` keeps
  // their count for the size rules and the log.
  std::string raw_body;
  std::uint64_t body_bytes = 0;
  Timing timing;                           // the waits and time-outs of this request
  // The blocking pool, where the whole-body work of a large body runs (large_body_work.h).
  boost::asio::any_io_executor blocking;
  // The engine health probe sent at entry, until the health stage takes it (health_gate.h).
  struct EarlyHealthProbe {
    std::string url;
    Clock::MonotonicPoint sent;
    vellumo::PendingResponse answer;
  };
  std::optional<EarlyHealthProbe> early_health_probe;

  // --- Set by the front stages.
  nlohmann::json body;                     // the parsed body, rewritten in place
  std::optional<std::string> workload;     // the body's "vellumo_workload" when it is a string
  std::optional<SlidingMode> sliding_mode;  // x-vellumo-sliding; none without the header
  bool sliding_active = false;             // the context is managed by a sliding mode
  bool automatic_sliding = false;          // sliding chosen by the gateway, not by the header
  bool recall_harness_mode = false;        // the mode is "harness-recall" or "opencode-recall"
  bool image_input = false;                // the messages carry image parts
  bool brambledex_backend = false;         // the backend mode was "brambledex" at intake
  bool external_vision = false;            // routed whole to the external vision endpoint
  bool peer_loopback = false;              // the peer address is this machine's
  bool vision_capable = false;             // images only: the running engine reads them
  bool verified_local_model = false;       // harness-recall on the managed engine's model
  // The calling client, from its headers (detect_client_harness).
  agents::ClientHarness client_kind = agents::ClientHarness::unknown;
  std::optional<std::uint32_t> size_estimate;  // prompt tokens, when the size gate estimated them
  // The recall credential: the x-vellumo-recall-key header (64 hex) in "disk-recall", the
  // derived recall scope in "opencode-recall" and "harness-recall".
  std::optional<std::string> recall_key;
  std::optional<std::uint32_t> output_intent;  // the harness's verified declared output size
  core::BackendConfig backend;             // the snapshot this request was prepared for
  std::string model;                       // the request model after rewriting
  bool stream = false;                     // the body's "stream" is the JSON value true
  std::uint32_t context_window = 0;        // tokens; the snapshot of the rewriting step
  std::optional<std::uint64_t> requested_output_limit;
  std::uint64_t prompt_chars = 0;          // characters of messages, prompt and input
  std::optional<std::string> runtime_generation;  // from the BrambleDex readiness probe
  std::optional<std::string> guard_reason;  // the BrambleDex runner's tolerated admission reason
  std::optional<std::uint64_t> context_prompt_tokens;  // the exact count, when made
  bool archive_guard = false;              // the messages carry archive records

  // --- Set by the rewriting step for the stages that put the language instructions into the
  // system message (the policy in force when the request was rewritten).
  LanguagePolicy language;

  // --- Set by queue admission; held until the request ends (or handed to the native drain).
  std::optional<api::QueuePermit> permit;
  std::uint64_t slot_count = 1;            // the active engine's slots at admission
};

}  // namespace vellumo::chat
