#pragma once
// What smart prefix prefill has learnt about repeated leading instructions: the warm-up
// candidates of recent chat requests and how often each was seen.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellumo::engine {

// One warm-up request: a chat request's leading system and developer messages, for one model
// and one engine context size.
struct PrefixCandidate {
  std::string model;                // the request's model name
  nlohmann::json request;           // the warm-up request body
  std::uint64_t request_bytes = 0;  // length of `request` as compact JSON
  std::uint32_t context = 0;        // the engine's context size in tokens

  bool operator==(const PrefixCandidate&) const = default;
};

// A candidate in the table and how often it was seen.
struct PrefixEntry {
  PrefixCandidate candidate;
  std::uint32_t uses = 1;  // saturating

  bool operator==(const PrefixEntry&) const = default;
};

// Held in RuntimeState behind its own mutex; empty at start-up.
struct PrefixTable {
  static constexpr std::size_t kMaxEntries = 4;

  std::vector<PrefixEntry> entries;  // at most kMaxEntries, in order of last use (newest last)
  // The runtime generation at which a served request was last recorded.
  std::optional<std::uint64_t> last_observed_generation;
  // The runtime generation for which a warm-up was last claimed (never warmed again).
  std::optional<std::uint64_t> last_warmed_generation;

  bool operator==(const PrefixTable&) const = default;
};

}  // namespace vellumo::engine
