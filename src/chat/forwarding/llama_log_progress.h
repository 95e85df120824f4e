#pragma once
// Prefill progress of one non-streaming request, read from the managed llama-server's log
// while the request waits for its answer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/progress/engine_log_follower.h"

namespace vellumo::chat {

// The last prefill figures of the request's engine task.
struct LlamaProgressSample {
  std::uint64_t processed_tokens = 0;
  double percent = 0;  // 0..100
  double tokens_per_second = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint64_t> eta_seconds;  // from the previous sample, when it moved enough
};

// One tail of the llama-server log: the follower bound to the request's task, its last sample,
// and whether the task's slot was released (prefill and generation over).
struct LlamaLogProgress {
  engine::EngineLogFollower follower;
  std::optional<LlamaProgressSample> sample;
  bool prefill_finished = false;
};

// A tail of `log_path` from its current end; none when the log's length cannot be read.
std::optional<LlamaLogProgress> open_llama_log_progress(std::filesystem::path log_path);

// Reads the log lines written since the last call (at most 64 KiB) into the tail: the task
// binding, the newest prompt-progress sample with its ETA, and the slot release. A log that is
// missing, unreadable or shorter than what was already read gives nothing new and no error.
void read_llama_log_progress(LlamaLogProgress& tail);

// The message of a non-streaming progress entry: with a sample "Engine prefill <percent>% •
// <processed> evaluated tokens • <rate> tok/s • non-stream • <s>s elapsed"; without one
// "Engine prefill finished • non-stream response pending • <s>s elapsed" once the prefill
// finished, else "Non-stream response pending • <s>s elapsed".
std::string nonstream_progress_text(const std::optional<LlamaProgressSample>& sample,
                                    bool prefill_finished, std::uint64_t elapsed_ms);

}  // namespace vellumo::chat
