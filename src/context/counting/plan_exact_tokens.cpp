/*
 * Answers how many input tokens a candidate has, asking the engine only when the run's memo has no
 * answer. Both plan_exact_tokens overloads check the cancel flag, derive a SHA-256 key from the
 * compact text and try the memo before count_natively loops over requests. Each pass checks the
 * limits, sends one request and lets retry_after decide whether to wait and go round again. All
 * progress lives in the ExactCountContext, so calls, retries and pauses add up over the whole run,
 * not per candidate.
 */
#include "context/counting/plan_exact_tokens.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "context/counting/compact_text.h"
#include "context/counting/image_parts.h"
#include "context/echo_guard/guard_refusal.h"
#include "context/selection/message_collectors.h"

namespace vellumo::context {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Kind = ContextBudgetError::Kind;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr milliseconds kWaitTick = 250ms;
// The retryable guard refusals, recognised by the code their text begins with.
constexpr std::array<std::string_view, 3> kRetryableGuardCodes = {
    "GPU_COOLING", "GPU_TELEMETRY_PAUSED", "vision_memory_pressure"};

bool cancelled(const ExactCountContext& context) {
  // A context without a cancel flag is never cancelled.
  return context.cancel && context.cancel->load(std::memory_order_acquire);
}

milliseconds since(const ExactCountContext& context, Clock::MonotonicPoint from) {
  return std::chrono::duration_cast<milliseconds>(context.clock->monotonic_now() - from);
}

// Time since the start less the RAM-pressure waits, never below zero.
milliseconds active_time(const ExactCountContext& context) {
  // For example, 70 s since the start with 10 s of RAM-pressure waits is 60 s of active time. The
  // deadline and the 65 s limit are both measured with this.
  return std::max(since(context, context.started) - context.paused, 0ms);
}

milliseconds remaining_time(const ExactCountContext& context) {
  return context.deadline - active_time(context);
}

std::uint64_t whole_seconds_left(const ExactCountContext& context) {
  // Fractions are cut off, so 4999 ms left counts as 4 s and fails a check for 5.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(remaining_time(context));
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

// The per-call time-out before clipping, by the first rule that holds.
milliseconds per_call_cap(const ExactCountContext& context, std::size_t body_bytes) {
  // The order of the rules decides. A managed 9 MiB body gets 60 s even with images, and a managed
  // 3 MiB body 45 s even outside recall planning. A 300 KiB body in recall planning gets 20 s, or
  // 45 s once images are present.
  const bool managed = context.managed_tokenizer.has_value();
  if (managed && body_bytes >= 8 * kMiB) return 60s;
  if (managed && body_bytes >= 2 * kMiB) return 45s;
  if (context.has_images) return 45s;
  if (!context.recall_planning) return 8s;
  if (body_bytes >= kMiB) return 30s;
  if (body_bytes >= 256 * kKiB) return 20s;
  return 12s;
}

// Whether the call limits of recall planning refuse the next native request.
bool over_call_limit(const ExactCountContext& context) {
  if (!context.recall_planning) return false;
  // Requests answered by a RAM-pressure pause are taken off again: 45 calls with 6 waits count as
  // 39 and may go on. The comparison keeps the unsigned difference from wrapping.
  const std::uint32_t calls =
      context.tokenizer_calls > context.ram_waits ? context.tokenizer_calls - context.ram_waits : 0;
  // Relaxing lifts only the 40 calls and the 65 s; the 64 below still holds.
  if (!context.limits_relaxed && (calls >= 40 || active_time(context) >= 65s)) return true;
  return calls >= 64;
}

ContextBudgetError planner_deadline(const ExactCountContext& context) {
  // This is the full time since the start, RAM-pressure waits included, so it can exceed the
  // active time that the deadline is checked against.
  const auto elapsed = std::max(since(context, context.started), 0ms);
  return ContextBudgetError::timeout("planner_deadline", context.tokenizer_calls,
                                     static_cast<std::uint64_t>(elapsed.count()));
}

// Waits `ticks` ticks, checking the cancel flag before each; false when it was set.
bool wait_ticks(ExactCountContext& context, int ticks) {
  for (int tick = 0; tick < ticks; ++tick) {
    if (cancelled(context)) return false;
    context.sleep(kWaitTick);
  }
  return true;
}

bool is_retryable_guard(std::string_view text) {
  return std::ranges::any_of(kRetryableGuardCodes,
                             [text](std::string_view code) { return text.starts_with(code); });
}

enum class Retry { No, Yes, Cancelled };

// A RAM-pressure pause, waited out of the active time and the call limits.
Retry wait_out_ram_pressure(ExactCountContext& context) {
  // Values 0 to 23 pass, which makes 24 waits per run; the next pause is handed back as the error.
  if (context.ram_waits > 23) return Retry::No;
  const auto from = context.clock->monotonic_now();
  const bool waited = wait_ticks(context, 20);
  // Added before the cancel check, so a wait broken off halfway also stays out of the active time.
  context.paused += std::max(since(context, from), 0ms);
  if (!waited) return Retry::Cancelled;
  ++context.ram_waits;
  ++context.retries;
  return Retry::Yes;
}

// A retryable guard refusal: 2 s while 5 s remain, then 5 s while 8 s remain.
Retry wait_out_guard(ExactCountContext& context) {
  const std::uint64_t left = whole_seconds_left(context);
  int ticks = 0;
  // Two waits at most per run, of 8 and then 20 ticks of 250 ms. With 6 s left the first refusal
  // waits 2 s, and a second one is then given up because fewer than 8 s remain.
  if (context.guard_retries == 0 && left >= 5) ticks = 8;
  if (context.guard_retries == 1 && left >= 8) ticks = 20;
  if (ticks == 0) return Retry::No;
  ++context.guard_retries;
  ++context.retries;
  return wait_ticks(context, ticks) ? Retry::Yes : Retry::Cancelled;
}

// What the retry rules make of a failed native request.
Retry retry_after(ExactCountContext& context, const ContextBudgetError& error) {
  if (error.kind == Kind::TokenizerResource) {
    if (error.resource == kRamPressurePause) return wait_out_ram_pressure(context);
    if (is_retryable_guard(error.resource)) return wait_out_guard(context);
    return Retry::No;
  }
  const bool native_timeout = error.kind == Kind::TokenizerTimeout && error.stage == "native_call";
  // `retries` also grows with RAM-pressure and guard waits, so any earlier retry in the run uses
  // up this one chance. The repeat is sent at once, without a wait.
  if (native_timeout && context.coding_scope && context.retries == 0 &&
      whole_seconds_left(context) >= 3) {
    ++context.retries;
    return Retry::Yes;
  }
  return Retry::No;
}

void record_count(ExactCountContext& context, const nlohmann::json& candidate,
                  const Sha256Digest& key, std::uint32_t tokens) {
  if (!context.first_exact_tokens) context.first_exact_tokens = tokens;
  // Strictly smaller, so of two equal counts the earlier candidate's message and image numbers
  // stay.
  if (!context.smallest_exact || tokens < context.smallest_exact->tokens) {
    context.smallest_exact = SmallestExact{.tokens = tokens,
                                           .messages = request_messages(candidate).size(),
                                           .images = count_request_images(candidate)};
  }
  // A full memo drops nothing and takes nothing in, so a later candidate is asked natively again
  // each time it comes up.
  if (context.memo.size() < kExactMemoCapacity) context.memo.emplace(key, tokens);
}

std::optional<std::uint32_t> memo_hit(ExactCountContext& context, const Sha256Digest& key) {
  const auto hit = context.memo.find(key);
  if (hit == context.memo.end()) return std::nullopt;
  ++context.memo_hits;
  return hit->second;
}

ExactCount cancelled_count() { return std::unexpected(ContextBudgetError::of(Kind::Cancelled)); }

// The native requests for a candidate the memo does not hold: `bytes` its compact text, the
// request body, and `key` their SHA-256.
ExactCount count_natively(ExactCountContext& context, const nlohmann::json& candidate,
                          const Sha256Digest& key, const std::string& bytes) {
  // Depends on the body and the context's fixed traits, so once is enough; the time left is read
  // anew on each pass because waits and requests use it up.
  const milliseconds cap = per_call_cap(context, bytes.size());
  for (;;) {
    if (over_call_limit(context)) return std::unexpected(ContextBudgetError::of(Kind::SearchLimit));
    const milliseconds remaining = remaining_time(context);
    if (remaining <= 0ms) return std::unexpected(planner_deadline(context));
    // Raised before the request, so failed requests count too and the counter sees a number that
    // includes its own call.
    ++context.tokenizer_calls;
    const NativeCount counted =
        context.counter->count({.timeout = std::min(cap, remaining),
                                .candidate_bytes = bytes,
                                .candidate = candidate,
                                .managed_tokenizer = context.managed_tokenizer,
                                .tokenizer_calls = context.tokenizer_calls,
                                .started = context.started});
    if (counted) {
      record_count(context, candidate, key, *counted);
      return *counted;
    }
    switch (retry_after(context, counted.error())) {
      case Retry::Yes:
        // Continues the surrounding loop, where the limits and the deadline are checked again
        // before the repeat.
        continue;
      case Retry::Cancelled:
        return cancelled_count();
      case Retry::No:
        return std::unexpected(counted.error());
    }
  }
}

}  // namespace

ExactCount plan_exact_tokens(ExactCountContext& context, const nlohmann::json& candidate) {
  if (cancelled(context)) return cancelled_count();
  // Hashed without keeping the text, so the body is only built after a miss.
  const Sha256Digest key = compact_digest(candidate);
  if (const auto hit = memo_hit(context, key)) return *hit;
  std::string bytes;
  append_compact(candidate, bytes);
  return count_natively(context, candidate, key, bytes);
}

ExactCount plan_exact_tokens(ExactCountContext& context, const nlohmann::json& candidate,
                             std::span<const std::string* const> message_texts) {
  if (cancelled(context)) return cancelled_count();
  const std::string bytes = compact_request_text(candidate, message_texts);
  // The memo is shared with the other overload, so this digest has to equal compact_digest of the
  // same candidate. Here the text is put together even for a hit.
  const Sha256Digest key = sha256(bytes);
  if (const auto hit = memo_hit(context, key)) return *hit;
  return count_natively(context, candidate, key, bytes);
}

}  // namespace vellumo::context
