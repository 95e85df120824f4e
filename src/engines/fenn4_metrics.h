#pragma once
// Fenn4Metrics: the live counters of the Fenn4 engine's /metrics answer, as the progress poller
// reads them.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vellumo::engines {

struct Fenn4Metrics {
  bool generating = false;                    // "state" is "generating"
  std::optional<std::uint64_t> prompt_read;   // only with prompt_total, and not above it
  std::optional<std::uint64_t> prompt_total;  // only when above 0
  std::uint64_t generated = 0;
  std::optional<std::uint64_t> max_tokens;    // only when above 0
  std::optional<double> prefill_rate;         // tokens per second, 0 < rate < 1,000,000
  std::optional<double> generation_rate;      // likewise; "tok_s_mean", else "tok_s"
  std::optional<double> elapsed_seconds;      // the engine's age of its current request
};

// Reads the "live" member of the answer. None unless `live` is an object whose "queued" is the
// integer 0 (no request waits inside the engine) and whose "state" is "reading", "generating"
// or "idle". A count that is negative, fractional or of another type counts as absent. Any
// thread; the answer is the engine's, so nothing in it is trusted.
std::optional<Fenn4Metrics> parse_fenn4_metrics(const nlohmann::json& live);

}  // namespace vellumo::engines
