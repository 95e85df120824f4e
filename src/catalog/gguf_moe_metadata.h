#pragma once
// The expert count that a mixture-of-experts GGUF declares in its metadata.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>

#include "base/error.h"

namespace vellumo::catalog {

// The last value of 2 or more under a key ending ".expert_count", none when the file declares
// no such count. Reads the header and metadata only, with tighter bounds than the geometry
// reader. Errors: "Cannot inspect GGUF MoE metadata: <why>" when the file cannot be opened,
// the system's text for a failed length or a short read, the header texts, "Suspicious GGUF
// metadata entry count" (more than 100,000 entries), "Suspicious GGUF string length" and
// "Incomplete GGUF metadata: <why>" for keys, "Invalid GGUF metadata key", "Negative GGUF
// expert count", "Unsupported GGUF expert_count type <type>", "Unsupported GGUF metadata type
// <type>", "Suspicious GGUF metadata string" (a string above 16 MiB), "Suspicious GGUF metadata
// array" (above 2,000,000 elements), "Unsupported GGUF array element type <type>", "Suspicious
// GGUF metadata array string", and "Truncated GGUF metadata" when an entry ends past the end
// of the file. Blocking; any thread.
Result<std::optional<std::uint64_t>> read_gguf_moe_metadata(const std::filesystem::path& path);

// The same on an open stream of `file_length` bytes, positioned at its start.
Result<std::optional<std::uint64_t>> read_gguf_moe_metadata_from(std::istream& in,
                                                                 std::uint64_t file_length);

}  // namespace vellumo::catalog
