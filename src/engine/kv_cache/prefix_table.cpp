/*
 * Keeps a short list of prefixes with the latest seen at the end, and uses their counts and two
 * generation marks to decide which may be warmed. Observing a request raises or starts a count and
 * marks its generation as served by real traffic. A lookup reads the marks and counts, and a claim
 * repeats that lookup before it sets the warmed mark.
 */
#include "engine/kv_cache/prefix_table.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/runtime_state.h"

namespace vellumo::engine {

namespace {

bool same_prefix(const PrefixCandidate& a, const PrefixCandidate& b) {
  return a.model == b.model && a.context == b.context && a.request == b.request;
}

// Stays at the maximum, since wrapping to 0 would make the most used entry the first to be
// evicted.
std::uint32_t one_more(std::uint32_t uses) {
  return uses == std::numeric_limits<std::uint32_t>::max() ? uses : uses + 1;
}

// Makes room for one entry: the least used goes (the first among equals), and the others'
// counts are halved so that old popularity fades.
void evict_least_used(PrefixTable& table) {
  const auto least =
      std::min_element(table.entries.begin(), table.entries.end(),
                       [](const PrefixEntry& a, const PrefixEntry& b) { return a.uses < b.uses; });
  // An empty table would give end() here, which must not be erased; the caller evicts only from a
  // full one.
  table.entries.erase(least);
  for (PrefixEntry& entry : table.entries) {
    // 7 uses become 3, and 1 stays 1. An entry with 2 or 3 drops to 1 and must be seen again
    // before it can be warmed.
    entry.uses = std::max<std::uint32_t>(entry.uses / 2, 1);
  }
}

}  // namespace

bool prefix_table_observe(PrefixTable& table, PrefixCandidate candidate,
                          std::uint64_t runtime_generation) {
  table.last_observed_generation = runtime_generation;
  const auto match = std::find_if(
      table.entries.begin(), table.entries.end(),
      [&](const PrefixEntry& entry) { return same_prefix(entry.candidate, candidate); });
  if (match != table.entries.end()) {
    // Moved out first, because erasing destroys the element and invalidates the iterator.
    PrefixEntry entry = std::move(*match);
    table.entries.erase(match);
    entry.uses = one_more(entry.uses);
    table.entries.push_back(std::move(entry));
    return true;
  }
  if (table.entries.size() >= PrefixTable::kMaxEntries) {
    evict_least_used(table);
  }
  table.entries.push_back(PrefixEntry{.candidate = std::move(candidate), .uses = 1});
  return false;
}

std::optional<PrefixCandidate> find_warmup_candidate(const PrefixTable& table,
                                                     std::uint64_t runtime_generation,
                                                     std::string_view model,
                                                     std::uint32_t context) {
  if (runtime_generation == 0 || table.last_warmed_generation == runtime_generation ||
      table.last_observed_generation == runtime_generation) {
    return std::nullopt;
  }
  const PrefixEntry* best = nullptr;
  for (const PrefixEntry& entry : table.entries) {
    if (entry.uses >= 2 && entry.candidate.model == model && entry.candidate.context == context &&
        (best == nullptr || entry.uses >= best->uses)) {
      best = &entry;
    }
  }
  return best ? std::optional<PrefixCandidate>(best->candidate) : std::nullopt;
}

bool claim_warmup_candidate(PrefixTable& table, std::uint64_t runtime_generation,
                            const PrefixCandidate& candidate) {
  const auto found =
      find_warmup_candidate(table, runtime_generation, candidate.model, candidate.context);
  // The table may have changed since the caller's lookup, so another request may now be the best
  // one.
  if (!found || found->request != candidate.request) {
    return false;
  }
  table.last_warmed_generation = runtime_generation;
  return true;
}

PrefixSeed seed_prefix_table(std::optional<PrefixCandidate> candidate, core::RuntimeState& state,
                             std::uint64_t runtime_generation) {
  if (!candidate) {
    return PrefixSeed::unavailable;
  }
  const auto seeded = state.prefix_table.with([&](PrefixTable& table) {
    // Tested under the same lock as the insertion, so two seeds cannot both find the table empty.
    if (runtime_generation == 0 || !table.entries.empty()) {
      return PrefixSeed::not_pushed;
    }
    table.entries.push_back(PrefixEntry{.candidate = std::move(*candidate), .uses = 2});
    return PrefixSeed::pushed;
  });
  return seeded.value_or(PrefixSeed::unavailable);
}

}  // namespace vellumo::engine
