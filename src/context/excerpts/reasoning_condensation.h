#pragma once
// Reasoning condensation: the long "reasoning_content" of older assistant messages keeps its
// first and last 256 bytes around a notice with its SHA-256, inside a copy of the request.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "context/excerpts/tool_output_excerpts.h"

namespace vellumo::context {

// Reasoning shorter than this stays whole.
inline constexpr std::uint64_t kReasoningThreshold = 1024;

// The first 256 bytes of `text` and its last ones (cut on character boundaries) around
// "\n[Historical reasoning excerpt; sha256=<hex>; original retained locally.]\n".
std::string reasoning_excerpt(std::string_view text);

// Every assistant message but the last one and those in `protected_indices`, whose
// "reasoning_content" is a string of at least 1024 bytes, gets its reasoning excerpt.
ShortenedRequest condense_historical_reasoning(const nlohmann::json& request,
                                               std::span<const std::uint64_t> protected_indices);

}  // namespace vellumo::context
