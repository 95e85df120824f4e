#pragma once
// Whether a draft model's tokenizer is the target model's, so the pair may run speculative
// decoding; the answer of check_draft_compatibility.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::catalog {

// The verdict on an accepted pair. JSON keys in this order: "compatible", "warning", "tokens".
struct DraftCompatibility {
  bool compatible = false;   // true for every accepted pair
  std::string warning;       // the note on the pair
  std::uint64_t tokens = 0;  // the target's vocabulary size, 0 when unknown

  bool operator==(const DraftCompatibility&) const = default;
};

nlohmann::ordered_json draft_compatibility_json(const DraftCompatibility& answer);

// Whether two path texts name the same path lexically: "/" and "\" both separate, repeated
// separators and "." names count for nothing, a drive letter's case does not matter; nothing
// is looked up on disk.
bool same_lexical_path(std::string_view a, std::string_view b);

// Compares the tokenizer metadata of the two GGUF files. Errors: "The draft model must differ
// from the target model." for the same path, the reader's text (target first, then draft),
// "Draft tokenizer mismatch: <key>. Leave speculative decoding off." for the first of
// "general.architecture", "tokenizer.ggml.model", "pre", "tokens", "merges", "token_type",
// "eos_token_id" that is missing from either file or differs. The note says whether the BOS
// ids match too. Blocking (reads both files); any thread.
Result<DraftCompatibility> compare_draft_with_target(std::string_view target_path,
                                                     std::string_view draft_path);

}  // namespace vellumo::catalog
