#include "engine/progress/engine_live_metrics.h"

namespace vellumo::engine {

namespace {
bool same_rate(bool valid, double rate, bool other_valid, double other_rate) {
  return valid == other_valid && (!valid || rate == other_rate);
}
}  // namespace

bool NativeProgressDetail::operator==(const NativeProgressDetail& other) const {
  return same_rate(prefill_rate_valid, prefill_rate, other.prefill_rate_valid,
                   other.prefill_rate) &&
         same_rate(decode_rate_valid, decode_rate, other.decode_rate_valid, other.decode_rate) &&
         prompt_tokens == other.prompt_tokens && reused_tokens == other.reused_tokens &&
         new_tokens == other.new_tokens && decoding == other.decoding && done == other.done;
}

}  // namespace vellumo::engine
