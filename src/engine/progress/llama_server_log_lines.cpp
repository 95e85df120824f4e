#include "engine/progress/llama_server_log_lines.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "base/utf8.h"
#include "engine/progress/log_line_labels.h"
#include "engine/progress/prefill_eta.h"

namespace vellumo::engine {

namespace {

constexpr std::string_view kTimingLine = "slot print_timing:";
constexpr std::string_view kPromptTokensLabel = "prompt processing, n_tokens =";
constexpr std::string_view kEvalTimeLabel = "|        eval time =";
constexpr std::string_view kDraftLabel = "draft acceptance =";
constexpr std::string_view kAcceptedEnd = " accepted /";
constexpr std::string_view kGeneratedEnd = " generated)";
// How far the printed acceptance rate may lie from accepted / generated (it is rounded).
constexpr double kDraftRateTolerance = 0.00002;

// Whether `line` belongs to the followed task. Before a task is bound, only the start line of
// a task can belong to one, and it binds the follower to that task for good.
bool belongs_to_followed_task(EngineLogFollower& follower, std::string_view line) {
  const auto task = unsigned_after_label(line, "| task ");
  if (follower.task) {
    return task == follower.task;
  }
  if (!task || !has_label(line, "slot launch_slot_") || !has_label(line, "processing task")) {
    return false;
  }
  follower.task = task;
  return true;
}

std::optional<PrefillProgress> parse_prompt_progress_line(std::string_view line) {
  if (!has_label(line, kTimingLine) || !has_label(line, kPromptTokensLabel)) {
    return std::nullopt;
  }
  const auto progress = decimal_after_label(line, "progress =");
  const auto tokens = unsigned_after_label(line, kPromptTokensLabel);
  const auto rate = decimal_after_label(line, "s /");
  const auto seconds = decimal_after_label(line, "t =");
  if (!progress || *progress > 1.0 || !tokens || !rate || !seconds) {
    return std::nullopt;
  }
  return PrefillProgress{.processed_tokens = *tokens,
                         .percent = *progress * 100,
                         .tokens_per_second = *rate,
                         .elapsed_ms = truncate_saturating(*seconds * 1000),
                         .percent_known = true};
}

// Either "| n_gen = N, tg = R", or "|        eval time = X ms / N tokens (Y ms per token, R
// tokens per second)" as llama-server prints after a generation.
std::optional<DecodeProgress> parse_decode_timing_line(std::string_view line) {
  if (!has_label(line, kTimingLine)) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> tokens;
  std::optional<double> rate;
  if (has_label(line, "| n_gen =")) {
    tokens = unsigned_after_label(line, "| n_gen =");
    rate = decimal_after_label(line, "tg =");
  } else {
    const auto at = line.find(kEvalTimeLabel);
    if (at == std::string_view::npos) {
      return std::nullopt;
    }
    const auto timing = line.substr(at + kEvalTimeLabel.size());
    tokens = unsigned_after_label(timing, "ms /");
    rate = decimal_after_label(timing, "ms per token,");
  }
  if (!tokens || !rate) {
    return std::nullopt;
  }
  return DecodeProgress{.tokens = *tokens, .tokens_per_second = *rate};
}

// A count between the parentheses of a draft line: white space around it, an optional "+".
std::optional<std::uint64_t> parse_draft_count(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  return parse_digits(text);
}

struct DraftCounts {
  std::uint64_t accepted;
  std::uint64_t generated;
};

// "(a accepted / g generated)" from the draft summary.
std::optional<DraftCounts> parse_draft_counts(std::string_view summary) {
  const auto open = summary.find('(');
  if (open == std::string_view::npos) {
    return std::nullopt;
  }
  const auto accepted_end = summary.find(kAcceptedEnd, open + 1);
  if (accepted_end == std::string_view::npos) {
    return std::nullopt;
  }
  const auto generated_start = accepted_end + kAcceptedEnd.size();
  const auto generated_end = summary.find(kGeneratedEnd, generated_start);
  if (generated_end == std::string_view::npos) {
    return std::nullopt;
  }
  const auto accepted = parse_draft_count(summary.substr(open + 1, accepted_end - open - 1));
  const auto generated =
      parse_draft_count(summary.substr(generated_start, generated_end - generated_start));
  if (!accepted || !generated) {
    return std::nullopt;
  }
  return DraftCounts{.accepted = *accepted, .generated = *generated};
}

// "draft acceptance = r (a accepted / g generated) ... mean len = m", accepted only when the
// figures agree with one another.
std::optional<DraftAcceptance> parse_draft_acceptance_line(std::string_view line) {
  const auto label_at = line.find(kDraftLabel);
  if (!has_label(line, kTimingLine) || label_at == std::string_view::npos) {
    return std::nullopt;
  }
  const auto summary = line.substr(label_at + kDraftLabel.size());
  const auto counts = parse_draft_counts(summary);
  const auto mean_length = decimal_after_label(summary, "mean len =");
  const auto rate = decimal_after_label(summary, "");
  if (!counts || !mean_length || !rate || counts->generated == 0 ||
      counts->accepted > counts->generated || *mean_length < 1.0) {
    return std::nullopt;
  }
  const double ratio =
      static_cast<double>(counts->accepted) / static_cast<double>(counts->generated);
  if (std::abs(*rate - ratio) > kDraftRateTolerance) {
    return std::nullopt;
  }
  return DraftAcceptance{
      .accepted = counts->accepted, .generated = counts->generated, .mean_length = *mean_length};
}

// Prompt progress counts only until decoding has begun.
bool apply_prompt_progress(EngineLiveMetrics& metrics, std::string_view line) {
  if (metrics.decode) {
    return false;
  }
  const auto progress = parse_prompt_progress_line(line);
  if (!progress || metrics.prefill == progress) {
    return false;
  }
  metrics.eta_seconds =
      metrics.prefill ? estimate_prefill_eta(metrics.prefill->percent, metrics.prefill->elapsed_ms,
                                             progress->percent, progress->elapsed_ms)
                      : std::nullopt;
  metrics.prefill = progress;
  return true;
}

// Decoding means the prompt is done: its progress becomes 100 % and the estimate goes.
bool apply_decode_timing(EngineLiveMetrics& metrics, std::string_view line) {
  const auto decode = parse_decode_timing_line(line);
  if (!decode || decode->tokens == 0 || metrics.decode == decode) {
    return false;
  }
  if (metrics.prefill) {
    metrics.prefill->percent = 100;
  }
  metrics.eta_seconds.reset();
  metrics.decode = decode;
  return true;
}

bool apply_draft_acceptance(EngineLiveMetrics& metrics, std::string_view line) {
  const auto draft = parse_draft_acceptance_line(line);
  if (!draft || metrics.draft == draft) {
    return false;
  }
  metrics.draft = draft;
  return true;
}

}  // namespace

bool apply_llama_server_line(EngineLogFollower& follower, std::string_view line) {
  if (!belongs_to_followed_task(follower, line)) {
    return false;
  }
  bool changed = apply_prompt_progress(follower.metrics, line);
  changed = apply_decode_timing(follower.metrics, line) || changed;
  changed = apply_draft_acceptance(follower.metrics, line) || changed;
  if (has_label(line, "slot      release:")) {
    follower.finished = true;
  }
  return changed;
}

}  // namespace vellumo::engine
