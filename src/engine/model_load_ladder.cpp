/*
 * Runs one load and repeats it with a smaller prefill profile while may_retry allows it. The link
 * between attempts is `slot`: a load writes into it which profile it admitted, and the loop
 * derives the next step from that value, so a failed load that admitted none ends the ladder.
 */
#include "engine/model_load_ladder.h"

#include "core/inference_log.h"
#include "core/runtime_state.h"
#include "engine/adaptive_prefill_failure.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

constexpr std::uint8_t kOriginalPlanSlot = 2;
constexpr std::uint32_t kMostRetries = 2;

std::string step_down_message(std::uint8_t slot) {
  return slot == 0 ? "Measured 4096/1024 prefill profile could not start safely; retrying "
                     "2048/512 profile."
                   : "Measured 2048/512 prefill profile could not start safely; retrying the "
                     "original 1024/256 runtime plan.";
}

// All conditions must hold together; the retry count bounds the loop even if the loads keep
// reporting a measured slot.
bool may_retry(const core::RuntimeState& state, std::uint32_t retries, std::uint8_t slot,
               const std::string& error, const std::function<bool()>& still_current) {
  return retries < kMostRetries && slot != kOriginalPlanSlot &&
         classify_adaptive_prefill_failure(error) && still_current() &&
         state.model_loaded.load() == 0 && state.active_requests.load() == 0;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> load_through_ladder(
    std::shared_ptr<core::RuntimeState> state, ModelLoadRequest first,
    std::function<bool()> still_current) {
  std::uint8_t slot = kOriginalPlanSlot;
  std::uint32_t retries = 0;
  first.prefill_step = 0;
  auto outcome = co_await load_llama_server_model(state, first, slot);
  while (!outcome && may_retry(*state, retries, slot, outcome.error(), still_current)) {
    // The message is built from the failed attempt's slot, before the next load overwrites it.
    core::push_inference_event(*state, core::InferenceLogEntry::warning(
                                           first.request_id, "adaptive_prefill",
                                           step_down_message(slot)));
    ++retries;
    first.skip_reuse = true;
    // Slot 0 asks for step 1, and slot 1 for step 2, the original plan.
    first.prefill_step = static_cast<std::uint8_t>(slot + 1);
    outcome = co_await load_llama_server_model(state, first, slot);
  }
  co_return outcome;
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
