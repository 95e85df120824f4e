#include "chat/forwarding/llama_log_progress.h"

#include <fmt/format.h>

#include <utility>

namespace vellumo::chat {

std::optional<LlamaLogProgress> open_llama_log_progress(std::filesystem::path log_path) {
  auto follower =
      engine::follow_engine_log_from_end(std::move(log_path), engine::EngineLogMode::llama_server_lines);
  if (!follower) {
    return std::nullopt;
  }
  return LlamaLogProgress{.follower = std::move(*follower)};
}

void read_llama_log_progress(LlamaLogProgress& tail) {
  engine::EngineLogFollower& follower = tail.follower;
  const bool was_finished = follower.finished;
  const std::uint64_t offset_before = follower.offset;
  // A failed read only means no progress this time; the next update tries again.
  (void)engine::parse_engine_live_metrics(follower);
  if (const auto& prefill = follower.metrics.prefill) {
    tail.sample = LlamaProgressSample{
        .processed_tokens = prefill->processed_tokens,
        .percent = prefill->percent,
        .tokens_per_second = prefill->tokens_per_second,
        .elapsed_ms = prefill->elapsed_ms,
        .eta_seconds = follower.metrics.eta_seconds,
    };
  }
  // The follower finishes on its task's slot release or when the log was replaced by a shorter
  // one; only the release is read from new bytes.
  if (!was_finished && follower.finished && follower.offset != offset_before) {
    tail.prefill_finished = true;
  }
}

std::string nonstream_progress_text(const std::optional<LlamaProgressSample>& sample,
                                    bool prefill_finished, std::uint64_t elapsed_ms) {
  const std::string elapsed = fmt::format("{}s elapsed", elapsed_ms / 1000);
  if (sample) {
    return fmt::format("Engine prefill {:.0f}% • {} evaluated tokens • {:.1f} tok/s • non-stream • {}",
                       sample->percent, sample->processed_tokens, sample->tokens_per_second,
                       elapsed);
  }
  if (prefill_finished) {
    return "Engine prefill finished • non-stream response pending • " + elapsed;
  }
  return "Non-stream response pending • " + elapsed;
}

}  // namespace vellumo::chat
