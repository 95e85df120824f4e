/*
 * Closes a relay's books on one of two paths: the answer reached its end, or its body was dropped.
 * Both share the relay's finished flag, so whichever completes first makes the later call return
 * at once. The end path runs in a fixed order: failures are reported first because they change the
 * outcome, then the leftover text is evaluated, missing figures are filled in and the final entry
 * is built from the result. The drop path hands over to the end path when the answer already
 * counts as ended, and otherwise writes a warning entry itself.
 */
#include "chat/relay/relay_finish.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "base/json_input.h"
#include "chat/forwarding/stream_progress.h"
#include "core/inference_log/inference_log.h"

namespace vellumo::chat {

namespace {

constexpr std::size_t kMaxUpstreamErrorChars = 300;

// Rounds up without computing count + 3, which could wrap for a saturated counter: 8 gives 2, 9
// gives 3, 0 gives 0. It stands in for a token count when only characters are known.
std::uint64_t ceil_quarter(std::uint64_t count) { return count / 4 + (count % 4 != 0 ? 1 : 0); }

void push(ResponseRelay& relay, core::InferenceLogEntry entry) {
  core::push_inference_event(*relay.state, std::move(entry));
}

// How the archive echo guard's stream ended: with an error (the answer failed), or complete
// after a continuation attempt replaced the echo.
void report_archive_guard(ResponseRelay& relay) {
  const auto& guard = relay.archive_guard;
  if (!guard) {
    return;
  }
  if (guard->failed) {
    push(relay, relay.entry(core::LogLevel::error, "archive_echo",
                            "Guarded stream ended with an error; inspect upstream SSE code"));
    // Clears successful as well, so the final entry becomes an error and the request guard stays
    // armed.
    relay.mark_failed();
  } else if (guard->continuation_started) {
    push(relay, relay.entry(core::LogLevel::info, "archive_echo",
                            "Archive continuation stream completed after internal retry"));
  }
}

// An error code seen in the stream wins. Without one, a BrambleDex stream that ended before its
// terminal frame is reported as incomplete_stream, unless the client left after the terminal
// choice. Other backends get no entry for a missing terminal frame, but answer_complete() still
// refuses to disarm their guard.
void report_stream_errors(ResponseRelay& relay, bool closed_after_terminal) {
  std::optional<std::string> code = relay.watch.error_code;
  if (!code && relay.brambledex && !relay.watch.done && !closed_after_terminal) {
    code = "incomplete_stream";
  }
  if (!code) {
    return;
  }
  push(relay, relay.entry(core::LogLevel::error, "upstream_sse_error",
                          fmt::format("Upstream SSE failed: {}; no verified completion", *code)));
  relay.mark_failed();
}

// Rates the engine did not report, estimated from the relay's own timing: prefill up to the
// first generated content, generation after it.
void estimate_missing_rates(ResponseRelay& relay) {
  core::InferenceMetrics& m = relay.metrics;
  const std::uint64_t elapsed = relay.elapsed_ms();
  const std::uint64_t t1 = relay.first_content_ms.value_or(0);
  // A first content time of 0 ms would divide by zero, so no rate is given then. Example: 1200
  // prompt characters count as 300 tokens, and first content at 1500 ms gives 200 tokens per
  // second.
  if (!m.prompt_tokens_per_second && relay.first_content_ms && t1 > 0) {
    const std::uint64_t prompt = m.context_prompt_tokens.value_or(ceil_quarter(relay.prompt_chars));
    if (prompt > 0) {
      m.prompt_tokens_per_second = static_cast<double>(prompt) * 1000.0 / static_cast<double>(t1);
      m.prompt_rate_estimated = true;
    }
  }
  if (!m.completion_tokens_per_second) {
    const std::uint64_t tokens =
        m.completion_tokens.value_or(ceil_quarter(relay.tracking.output_chars));
    // Without any generated content the whole elapsed time counts. The comparison keeps the
    // unsigned subtraction from wrapping. Example: 50 tokens, 4000 ms elapsed and first content at
    // 1500 ms give 2500 ms, or 20 tokens per second.
    const std::uint64_t generation_ms =
        relay.first_content_ms ? (elapsed > t1 ? elapsed - t1 : 0) : elapsed;
    if (tokens > 0 && generation_ms > 0) {
      m.completion_tokens_per_second =
          static_cast<double>(tokens) * 1000.0 / static_cast<double>(generation_ms);
      m.completion_rate_estimated = true;
    }
  }
}

void fill_context_used(ResponseRelay& relay) {
  core::InferenceMetrics& m = relay.metrics;
  // A window of 0 yields no percentage instead of a division by zero; 8192 prompt tokens in a
  // window of 32768 give 25.
  if (m.prompt_tokens && relay.context_window > 0) {
    m.context_used_percent =
        static_cast<double>(*m.prompt_tokens) / static_cast<double>(relay.context_window) * 100.0;
  }
}

// The first characters of the error message of an unsuccessful answer's JSON body.
std::optional<std::string> upstream_error_text(const ResponseRelay& relay) {
  const auto body = parse_json_input(relay.tracking.buffer);
  if (!body || !body->is_object()) {
    return std::nullopt;
  }
  // The nested message is preferred; a missing or non-string one falls back to a top-level
  // "message", and if that is no string either there is no error text.
  const nlohmann::json::json_pointer error_message("/error/message");
  const nlohmann::json* text = body->contains(error_message) ? &body->at(error_message) : nullptr;
  if (text == nullptr || !text->is_string()) {
    const auto message = body->find("message");
    text = message != body->end() ? &*message : nullptr;
  }
  if (text == nullptr || !text->is_string()) {
    return std::nullopt;
  }
  const auto& full = text->get_ref<const std::string&>();
  std::size_t cut = 0;
  // Counts characters but advances in bytes: the inner loop steps over continuation bytes, so the
  // cut never splits a character. A two-byte "é" moves cut by 2 and chars by 1.
  for (std::size_t chars = 0; cut < full.size() && chars < kMaxUpstreamErrorChars; ++chars) {
    do {
      ++cut;
    } while (cut < full.size() && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80);
  }
  return full.substr(0, cut);
}

std::string final_message(const ResponseRelay& relay, bool success, bool closed_after_terminal,
                          const std::optional<std::string>& upstream_error) {
  const char* outcome = !success                ? "Response failed"
                        : closed_after_terminal ? "Response completed · client closed after terminal choice"
                                                : "Response completed";
  std::string message =
      fmt::format("{} • {} chunks • {:.1f} KB • {:.2f}s", outcome, relay.chunks,
                  static_cast<double>(relay.bytes) / 1024.0,
                  static_cast<double>(relay.elapsed_ms()) / 1000.0);
  const core::InferenceMetrics& m = relay.metrics;
  if (m.total_tokens) {
    message += fmt::format(" • {} tokens", *m.total_tokens);
  }
  if (m.completion_tokens_per_second) {
    message += fmt::format(" • {}{:.1f} tok/s", m.completion_rate_estimated ? "~" : "",
                           *m.completion_tokens_per_second);
  }
  if (upstream_error) {
    message += " • upstream error: " + *upstream_error;
  }
  return message;
}

// Stricter than the success of the log entry: an event stream without its terminal frame can be
// logged as success and still keep the guard armed.
bool answer_complete(const ResponseRelay& relay, bool body_parsed) {
  if (!relay.successful || relay.failed) {
    return false;
  }
  return relay.is_sse ? !relay.watch.error_code && relay.watch.done : body_parsed;
}

}  // namespace

void finish_response(ResponseRelay& relay, bool closed_after_terminal) {
  if (relay.finished) {
    return;
  }
  report_archive_guard(relay);
  if (relay.is_sse) {
    report_stream_errors(relay, closed_after_terminal);
  }
  // Must precede the estimates, which read the output character count and the metrics to see what
  // is still missing.
  const bool body_parsed = evaluate_rest(relay.tracking, relay.is_sse, relay.metrics);
  if (!relay.brambledex) {
    estimate_missing_rates(relay);
  }
  fill_context_used(relay);
  const std::optional<std::string> upstream_error =
      relay.successful ? std::nullopt : upstream_error_text(relay);
  // Read only after the reports above, since either may have marked the answer failed.
  const bool success = relay.successful && !relay.failed;
  core::InferenceLogEntry entry =
      relay.entry(success ? core::LogLevel::success : core::LogLevel::error, "response",
                  final_message(relay, success, closed_after_terminal, upstream_error));
  push(relay, std::move(entry));
  if (answer_complete(relay, body_parsed) && relay.guard) {
    // A guard dropped while armed starts the native drain, so it is disarmed only for a complete
    // answer.
    relay.guard->disarm();
    relay.guard->mark_answer_completed();
  }
  relay.finished = true;
  if (relay.successful) {
    update_stream_progress(relay);
  }
}

void on_relay_dropped(ResponseRelay& relay) {
  if (relay.finished) {
    return;
  }
  const bool native_final = relay.metrics.native_rates_final.value_or(false);
  if (relay.successful && relay.brambledex && relay.is_sse) {
    update_stream_progress(relay);
  }
  // The client left after the finish reason but before the terminal frame. Passing this on as
  // closed_after_terminal keeps finish_response() from reporting incomplete_stream; the guard
  // stays armed because done is still false.
  const bool native_terminal = relay.successful && relay.brambledex && native_final &&
                               !relay.watch.done && relay.watch.finish_reason.has_value();
  if (relay.watch.error_code || (relay.successful && relay.watch.done) || native_terminal) {
    finish_response(relay, native_terminal);
    return;
  }
  if (relay.upstream) {
    // Null for a body that was read whole, which has no engine connection to close.
    relay.upstream->release();
  }
  std::string stage = "cancelled";
  std::string message = "Response cancelled or client disconnected before completion";
  if (relay.successful && relay.brambledex && relay.is_sse && native_final) {
    stage = "client_closed";
    message = "Native inference completed; client closed before verified terminal SSE frame";
  } else if (relay.is_sse && !relay.first_content_ms) {
    message = fmt::format(
        "Client disconnected after {:.1f}s before the first generated token ({} upstream "
        "transport chunks, {} bytes). The single-slot native drain must complete before the "
        "next admission.",
        static_cast<double>(relay.elapsed_ms()) / 1000.0, relay.chunks, relay.bytes);
  }
  core::InferenceLogEntry entry = relay.entry(core::LogLevel::warning, std::move(stage), std::move(message));
  // Replaces the first content time set by entry() with that of the first chunk, which may exist
  // even when no token was generated.
  entry.ttft_ms = relay.first_chunk_ms;
  push(relay, std::move(entry));
  relay.finished = true;
}

}  // namespace vellumo::chat
