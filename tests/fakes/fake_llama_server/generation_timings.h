#pragma once
// How long a generation takes in the test engine, phase by phase: the scripted delays where
// the scenario sets them, else fixed costs per token. The answers' "timings" and the timing
// lines of the engine log report the same figures, and the prefill steps are the progress the
// log shows while the prompt is processed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellumo::fake_engine {

// One phase of a generation: processing the prompt, or generating tokens.
struct PhaseTiming {
  std::uint64_t tokens = 0;
  double ms = 0;
  double per_token_ms = 0;  // never 0

  double per_second() const { return 1000.0 / per_token_ms; }
};

struct GenerationTimings {
  std::uint64_t cached = 0;  // prompt tokens reused from the slot's cache, not processed
  PhaseTiming prompt;        // the prompt tokens processed
  PhaseTiming predicted;     // the tokens generated
};

// How long the pieces after the first take to generate: the chunk delay before each.
std::chrono::milliseconds later_pieces_time(std::size_t pieces,
                                            std::chrono::milliseconds chunk_delay);

// The timings of a generation whose prompt has `prompt_tokens` tokens (`cached_tokens` of them
// reused) and which generates `completion_tokens`. A phase whose scripted time is zero costs a
// fixed time per token instead (at least one token's worth).
GenerationTimings generation_timings(std::uint64_t prompt_tokens, std::uint64_t cached_tokens,
                                     std::uint64_t completion_tokens,
                                     std::chrono::milliseconds prompt_time,
                                     std::chrono::milliseconds generation_time);

// Prompt processing after one batch, as the engine log reports it.
struct PrefillStep {
  std::uint64_t n_tokens = 0;  // prompt tokens in the slot so far, the cached ones included
  double progress = 0;         // n_tokens over all prompt tokens, 0 to 1
  double seconds = 0;          // since prompt processing began
  double per_second = 0;       // tokens processed per second so far
  double share = 0;            // of the prompt phase, 0 to 1: when the step is reached
};

// The steps of prompt processing: one per batch of 512 processed tokens, at least one, the
// last at progress 1.
std::vector<PrefillStep> prefill_steps(const GenerationTimings& timings);

}  // namespace vellumo::fake_engine
