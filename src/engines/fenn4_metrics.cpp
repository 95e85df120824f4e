/*
 * Turns the engine's loosely typed live counters into a Fenn4Metrics whose fields keep fixed
 * ranges. The small readers give an empty optional for a missing or mistyped member, and
 * parse_fenn4_metrics decides which gaps refuse the whole answer and which leave one field empty.
 */
#include "engines/fenn4_metrics.h"

namespace vellumo::engines {

namespace {

using nlohmann::json;

constexpr double kMaxRate = 1'000'000;

// A parsed JSON integer that is not negative is unsigned in nlohmann's model.
std::optional<std::uint64_t> count_member(const json& live, const char* key) {
  const auto found = live.find(key);
  if (found == live.end() || !found->is_number_unsigned()) {
    return std::nullopt;
  }
  return found->get<std::uint64_t>();
}

std::optional<std::uint64_t> positive_count(const json& live, const char* key) {
  const auto count = count_member(live, key);
  return count && *count > 0 ? count : std::nullopt;
}

std::optional<double> rate_member(const json& live, const char* key) {
  const auto found = live.find(key);
  if (found == live.end() || !found->is_number()) {
    return std::nullopt;
  }
  const double rate = found->get<double>();
  // NaN fails both comparisons, so it is dropped along with zero, negative and huge rates.
  return rate > 0 && rate < kMaxRate ? std::optional<double>(rate) : std::nullopt;
}

// Checks the type but not the range, so a caller must test for negative values itself.
std::optional<double> number_member(const json& live, const char* key) {
  const auto found = live.find(key);
  if (found == live.end() || !found->is_number()) {
    return std::nullopt;
  }
  return found->get<double>();
}

}  // namespace

std::optional<Fenn4Metrics> parse_fenn4_metrics(const json& live) {
  if (!live.is_object()) {
    return std::nullopt;
  }
  const auto queued = count_member(live, "queued");
  const auto state = live.find("state");
  // An empty optional differs from 0U, so a missing or malformed "queued" is refused just like a
  // waiting request.
  if (queued != 0U || state == live.end() ||
      !(*state == "reading" || *state == "generating" || *state == "idle")) {
    return std::nullopt;
  }
  Fenn4Metrics metrics;
  metrics.generating = *state == "generating";
  metrics.prompt_total = positive_count(live, "prompt_total");
  const auto read = count_member(live, "prompt_read");
  // Keeps total minus read from wrapping below zero for users of both fields: 500 read of 400
  // leaves prompt_read empty but keeps the total.
  if (metrics.prompt_total && read && *read <= *metrics.prompt_total) {
    metrics.prompt_read = read;
  }
  metrics.generated = count_member(live, "generated").value_or(0);
  metrics.max_tokens = positive_count(live, "max_tokens");
  metrics.prefill_rate = rate_member(live, "prefill_tok_s_mean");
  metrics.generation_rate = rate_member(live, "tok_s_mean");
  if (!metrics.generation_rate) {
    metrics.generation_rate = rate_member(live, "tok_s");
  }
  metrics.elapsed_seconds = number_member(live, "elapsed_s");
  return metrics;
}

}  // namespace vellumo::engines
