#pragma once
// The filter of the window's quick model picker (discover_fast_models, select_fast_model).
#include <cstdint>
#include <filesystem>

namespace vellumo::engine {

// The smallest and largest model the picker lists, both included: 256 MiB and 6 GiB.
inline constexpr std::uint64_t kSmallestPickerModel = 268435456;
inline constexpr std::uint64_t kLargestPickerModel = 6442450944;

// True only for a main chat model of a size the picker offers: the file name is valid
// Unicode, not an MTP sidecar (is_mtp_model_file), ends with ".gguf" in any case, does not
// begin with "mmproj", contains neither "-00002-of-" nor "-00003-of-" (later shards), and
// `size_bytes` lies within the picker's bounds. Pure (names only); any thread.
bool is_listable_main_gguf(const std::filesystem::path& path, std::uint64_t size_bytes);

}  // namespace vellumo::engine
