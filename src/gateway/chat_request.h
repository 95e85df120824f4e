#pragma once
// ChatRequest: the per-request context of one chat, completion or responses request, owned by
// its handler from entry to the answer. Each stage of the road sets the members it names and
// later stages read them; a streamed answer takes what it still needs into its relay.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http/fields.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/timing.h"
#include "core/backend_config.h"
#include "core/runtime_state.h"
#include "gateway/queue_permit.h"

namespace vellumo::gateway {

struct ChatRequest {
  // --- Set at entry.
  std::shared_ptr<core::RuntimeState> state;
  std::string request_id;                  // "req-<n>"
  std::string endpoint_kind;               // "chat/completions", "completions" or "responses"
  Clock::MonotonicPoint start;             // every elapsedMs counts from here
  boost::beast::http::fields headers;      // as the client sent them
  std::optional<std::string> peer;         // the peer's IP text; none for internal callers
  std::string raw_body;                    // the body bytes as received
  Timing timing;                           // the waits and time-outs of this request

  // --- Set by the front stages.
  nlohmann::json body;                     // the parsed body, rewritten in place
  std::optional<std::string> workload;     // the body's "vellumo_workload" when it is a string
  std::string sliding_mode;                // one of the sliding modes, or empty
  bool sliding_active = false;             // the context is managed by a sliding mode
  std::optional<std::uint32_t> size_estimate;  // prompt tokens, when the size gate estimated them
  std::optional<std::string> recall_key;   // the x-vellumo-recall-key header, 64 hex
  core::BackendConfig backend;             // the snapshot this request was prepared for
  std::string model;                       // the request model after rewriting
  bool stream = false;                     // the body's "stream" is the JSON value true
  std::uint32_t context_window = 0;        // tokens; the snapshot of the rewriting step
  std::optional<std::uint64_t> requested_output_limit;
  std::uint64_t prompt_chars = 0;          // characters of messages, prompt and input
  std::optional<std::string> runtime_generation;  // from the BrambleDex readiness probe
  std::optional<std::string> guard_reason;  // the BrambleDex runner's tolerated admission reason
  bool reloadable = false;                 // a last launch request existed at the reload check
  std::optional<std::uint64_t> context_prompt_tokens;  // the exact count, when made
  bool archive_guard = false;              // the messages carry archive records

  // --- Set by queue admission; held until the request ends (or handed to the native drain).
  std::optional<QueuePermit> permit;
  std::uint64_t slot_count = 1;            // the active engine's slots at admission
};

}  // namespace vellumo::gateway
