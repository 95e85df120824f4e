#pragma once
// What smart prefix prefill has learnt about repeated leading instructions: the warm-up
// candidates of recent chat requests and how often each was seen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/prefix_table.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Records `candidate` at `runtime_generation`: a stored entry of the same model, context and
// request moves to the end with one use more, and the answer is true; otherwise the candidate
// is appended with one use (a full table first drops its least used entry, the oldest among
// equals, and halves the other entries' uses, never below 1) and the answer is false.
// REQUIRES: the caller holds the table's lock.
bool prefix_table_observe(PrefixTable& table, PrefixCandidate candidate,
                          std::uint64_t runtime_generation);

// The candidate to warm at `runtime_generation` for `model` at `context`: none for generation
// 0, a generation already claimed or one in which a real request was recorded; otherwise the
// entry with at least 2 uses and the most uses (the later among equals).
// REQUIRES: the caller holds the table's lock.
std::optional<PrefixCandidate> find_warmup_candidate(const PrefixTable& table,
                                                     std::uint64_t runtime_generation,
                                                     std::string_view model, std::uint32_t context);

// Claims `runtime_generation` for `candidate` when find_warmup_candidate still answers that
// request; answers whether it did. A claimed generation is never warmed again.
// REQUIRES: the caller holds the table's lock.
bool claim_warmup_candidate(PrefixTable& table, std::uint64_t runtime_generation,
                            const PrefixCandidate& candidate);

// What seed_prefix_table did.
enum class PrefixSeed { not_pushed = 0, pushed = 1, unavailable = 2 };

// After a model became ready: puts `candidate` into an empty table with 2 uses, so it is
// eligible at once. not_pushed at generation 0 or with a non-empty table; unavailable without
// a candidate or with a poisoned table lock. Takes the table lock itself; any thread.
PrefixSeed seed_prefix_table(std::optional<PrefixCandidate> candidate, core::RuntimeState& state,
                             std::uint64_t runtime_generation);

}  // namespace vellumo::engine
