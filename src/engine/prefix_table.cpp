/*
 * Counts how often the same model, context and request are seen, in a small table of bounded size.
 * A repeat moves its entry to the back, so the entries run from least to most recently seen, and
 * eviction uses that order to break ties. Nothing here locks, so the caller has to hold the
 * table's mutex.
 */
#include "engine/prefix_table.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vellumo::engine {

namespace {

bool same_prefix(const PrefixCandidate& a, const PrefixCandidate& b) {
  return a.model == b.model && a.context == b.context && a.request == b.request;
}

// Stops at the maximum, since wrapping to 0 would make the most used entry the first to be
// evicted.
std::uint32_t one_more(std::uint32_t uses) {
  return uses == std::numeric_limits<std::uint32_t>::max() ? uses : uses + 1;
}

// Makes room for one entry: the least used goes (the first among equals), and the others'
// counts are halved so that old popularity fades.
void evict_least_used(PrefixTable& table) {
  const auto least = std::min_element(
      table.entries.begin(), table.entries.end(),
      [](const PrefixEntry& a, const PrefixEntry& b) { return a.uses < b.uses; });
  table.entries.erase(least);
  for (PrefixEntry& entry : table.entries) {
    // Halving rounds down but stays at 1 or more: 5 becomes 2, and 1 stays 1.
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
    PrefixEntry entry = std::move(*match);
    table.entries.erase(match);
    entry.uses = one_more(entry.uses);
    table.entries.push_back(std::move(entry));
    return true;
  }
  // Evicting before the insert keeps the newcomer out of both the choice and the halving.
  if (table.entries.size() >= PrefixTable::kMaxEntries) {
    evict_least_used(table);
  }
  table.entries.push_back(PrefixEntry{.candidate = std::move(candidate), .uses = 1});
  return false;
}

}  // namespace vellumo::engine
