#pragma once
// The context length a GGUF file declares, read from the first bytes of the file in memory (the
// head of a download), with no error texts: a head that is malformed, or not yet long enough,
// gives no value. The layout is the GGUF format's (catalog/gguf_stream.h), with tighter bounds
// because the bytes come from the network.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumo::catalog {

// Bounds of the head walk.
inline constexpr std::uint64_t kMaxHeadEntries = 16'384;
inline constexpr std::uint64_t kMaxHeadKeyBytes = 512;
inline constexpr std::uint64_t kMaxHeadArrayElements = 1'000'000;
inline constexpr std::uint32_t kMaxHeadDepth = 3;  // arrays nest three levels inside a value
inline constexpr std::uint64_t kMaxContextLength = 10'000'000;

// The value of the first metadata key that ends in ".context_length", of type UINT32 or UINT64
// and from 1 to kMaxContextLength (values outside that range are passed over); none when the
// head is not GGUF version 2 or 3, declares 0 or more than kMaxHeadEntries entries, holds a key
// above kMaxHeadKeyBytes or not UTF-8, a value that skip_gguf_head_value() refuses, or ends
// before the answer. Reads in place and copies nothing; may be called again as the head grows.
// Pure; any thread.
std::optional<std::uint64_t> parse_gguf_head_context(std::string_view head);

// Moves `position` past one value of `type` at `depth` (0 for a metadata value) inside `head`.
// Fails (false, `position` then unspecified) for a depth above kMaxHeadDepth, a type above 12,
// an array of more than kMaxHeadArrayElements elements, or a value that does not lie wholly
// inside `head`. An empty array passes whatever its element type. Pure.
bool skip_gguf_head_value(std::string_view head, std::size_t& position, std::uint32_t type,
                          std::uint32_t depth);

}  // namespace vellumo::catalog
