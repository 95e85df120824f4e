#pragma once
// Learning repeated prompt prefixes from successful chat requests, so that smart prefix
// prefill can warm the engine with them while it is idle.
//
// The candidate format and the table's matching and eviction rules belong to smart prefix
// prefill; the gateway only decides when a request is recorded and what the window's status
// says afterwards. Smart prefix prefill supplies the candidate builder.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime_state.h"
#include "engine/kv_cache/prefix_table.h"

namespace vellumo::chat {

inline constexpr const char* kPrefixLearnedDetail =
    "Repeated prefix recognized. Current requests already warm the engine; reapply "
    "automatically after the next model reload.";
inline constexpr const char* kPrefixCandidateDetail =
    "Observed a reusable prefix candidate (1 of 2 matching requests)";

// Records one warm-up candidate in the prefix table at the given runtime generation and
// answers whether its prefix has now been seen on a second matching request. Called with the
// table's lock held.
using PrefixSighting =
    std::function<bool(engine::PrefixTable& table, std::uint64_t runtime_generation)>;

// Builds the warm-up candidate of a chat request body for `model` with an engine context of
// `context` tokens; none when the body yields no candidate. Called without any lock held.
using PrefixCandidateBuilder = std::function<std::optional<PrefixSighting>(
    const nlohmann::json& body, std::string_view model, std::uint32_t context)>;

// After a successful answer of the managed engine: when smart prefix prefill is enabled and
// `build_candidate` gives a candidate, records it under the prefix table's lock at the current
// runtime generation, then, under the status write lock, sets stage "learned" with
// kPrefixLearnedDetail for a repeated prefix (a "warmed" stage stays as it is) or stage
// "learning" with kPrefixCandidateDetail for a first sighting. Never fails: a poisoned table
// lock ends the call without a status change; a poisoned status lock skips the status change.
// Takes the two locks one after the other, never both. Any thread.
void record_smart_prefix(core::RuntimeState& state, const nlohmann::json& body,
                         std::string_view model, std::uint32_t context,
                         const PrefixCandidateBuilder& build_candidate);

// Smart prefix prefill's candidate builder: build_smart_prefix_request, recorded with
// prefix_table_observe.
PrefixCandidateBuilder smart_prefix_candidate_builder();

}  // namespace vellumo::chat
