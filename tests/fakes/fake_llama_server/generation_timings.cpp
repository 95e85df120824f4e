/*
 * Turns token counts and optional scripted delays into the figures of a generation.
 * generation_timings splits the prompt into cached and processed tokens and prices each phase
 * through phase_timing; prefill_steps then spreads the prompt phase's time over its batches in
 * proportion to the tokens done. The functions keep no state, so equal inputs give equal figures.
 */
#include "generation_timings.h"

#include <algorithm>

namespace vellumo::fake_engine {

namespace {

// The costs of a phase without a scripted time.
constexpr double kPromptMsPerToken = 0.05;
constexpr double kPredictedMsPerToken = 0.1;

// llama-server's default logical batch: prompt processing reports progress once per batch.
constexpr std::uint64_t kBatchTokens = 512;

PhaseTiming phase_timing(std::uint64_t tokens, std::chrono::milliseconds scripted,
                         double fixed_ms_per_token) {
  // Counting at least one token keeps the division below defined and both times above zero: 0
  // tokens with 200 ms scripted give 200 ms per token.
  const double counted = static_cast<double>(std::max<std::uint64_t>(tokens, 1));
  if (scripted.count() == 0) {
    return {
        .tokens = tokens, .ms = fixed_ms_per_token * counted, .per_token_ms = fixed_ms_per_token};
  }
  const double ms = static_cast<double>(scripted.count());
  return {.tokens = tokens, .ms = ms, .per_token_ms = ms / counted};
}

}  // namespace

std::chrono::milliseconds later_pieces_time(std::size_t pieces,
                                            std::chrono::milliseconds chunk_delay) {
  // The count is unsigned, so 0 - 1 would wrap. Four pieces at 50 ms take 150 ms.
  return chunk_delay * static_cast<std::int64_t>(pieces == 0 ? 0 : pieces - 1);
}

GenerationTimings generation_timings(std::uint64_t prompt_tokens, std::uint64_t cached_tokens,
                                     std::uint64_t completion_tokens,
                                     std::chrono::milliseconds prompt_time,
                                     std::chrono::milliseconds generation_time) {
  // Without this cap the subtraction below could wrap: 900 cached of 600 prompt tokens becomes 600
  // cached, 0 processed.
  const std::uint64_t cached = std::min(cached_tokens, prompt_tokens);
  return {
      .cached = cached,
      .prompt = phase_timing(prompt_tokens - cached, prompt_time, kPromptMsPerToken),
      .predicted = phase_timing(completion_tokens, generation_time, kPredictedMsPerToken),
  };
}

std::vector<PrefillStep> prefill_steps(const GenerationTimings& timings) {
  const std::uint64_t to_process = timings.prompt.tokens;
  const double all_tokens = static_cast<double>(timings.cached + to_process);
  std::vector<PrefillStep> steps;
  std::uint64_t processed = 0;
  // The body runs once even when nothing is left to process, giving a fully cached prompt its
  // single step. With 1100 tokens to process, the steps end at 512, 1024 and 1100.
  do {
    processed = std::min(processed + kBatchTokens, to_process);
    const double share =
        to_process == 0 ? 1.0 : static_cast<double>(processed) / static_cast<double>(to_process);
    const double seconds = timings.prompt.ms * share / 1000.0;
    const std::uint64_t n_tokens = timings.cached + processed;
    steps.push_back({
        .n_tokens = n_tokens,
        .progress = all_tokens == 0 ? 1.0 : static_cast<double>(n_tokens) / all_tokens,
        .seconds = seconds,
        .per_second = static_cast<double>(processed) / seconds,
        .share = share,
    });
  } while (processed < to_process);
  return steps;
}

}  // namespace vellumo::fake_engine
