#pragma once
// The live figures of one engine request, gathered from the engine's own log while the gateway
// relays the request: prefill progress with its estimated time to go, decode speed and count,
// speculative-draft acceptance, and the BrambleDex runner's native detail. Every part is
// optional; an absent part is not yet known.
#include <cstdint>
#include <optional>

namespace vellumo::engine {

// Generation so far.
struct DecodeProgress {
  std::uint64_t tokens = 0;  // generated tokens so far
  double tokens_per_second = 0;

  bool operator==(const DecodeProgress&) const = default;
};

// Acceptance of speculative (draft) tokens.
struct DraftAcceptance {
  std::uint64_t accepted = 0;
  std::uint64_t generated = 0;  // draft tokens proposed
  double mean_length = 0;       // mean accepted length

  bool operator==(const DraftAcceptance&) const = default;
};

// The BrambleDex runner's own counts, only from its JSON progress records.
struct NativeProgressDetail {
  bool prefill_rate_valid = false;
  double prefill_rate = 0;  // the runner's "rate"; meaningful only when prefill_rate_valid
  bool decode_rate_valid = false;
  double decode_rate = 0;  // the runner's "decode_rate"; meaningful only when decode_rate_valid
  std::uint64_t prompt_tokens = 0;
  std::uint64_t reused_tokens = 0;
  std::uint64_t new_tokens = 0;  // processed - reused
  bool decoding = false;
  bool done = false;

  // Field by field, except that a rate takes part only while its validity flag is set.
  bool operator==(const NativeProgressDetail& other) const;
};

// How far prompt processing has come.
struct PrefillProgress {
  std::uint64_t processed_tokens = 0;
  double percent = 0;  // 0..100; meaningful only when percent_known
  double tokens_per_second = 0;
  std::uint64_t elapsed_ms = 0;
  // False only for throughput updates that give a count but no prompt size.
  bool percent_known = false;

  bool operator==(const PrefillProgress&) const = default;
};

struct EngineLiveMetrics {
  std::optional<DecodeProgress> decode;
  // Estimated whole seconds of prefill still to go; present only while prefill runs.
  std::optional<std::uint64_t> eta_seconds;
  std::optional<DraftAcceptance> draft;
  std::optional<NativeProgressDetail> native;
  std::optional<PrefillProgress> prefill;

  // Equal when every part is absent in both or present in both with equal fields (floating
  // values compared exactly).
  bool operator==(const EngineLiveMetrics&) const = default;
};

}  // namespace vellumo::engine
