#pragma once
// The slot cache: llama-server's slot 0 saved to disk between engine runs, one file per model
// file, context and KV cache type, with a token count file beside each slot file.
//
// The engine writes and reads the slot files itself inside its --slot-save-path folder; the
// application only chooses their names, counts their tokens, promotes staged saves and removes
// old files. Nothing here keeps state in memory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Where the running engine's slot would be saved.
struct SlotCacheTarget {
  std::filesystem::path directory;
  std::string file_name;
  std::uint16_t engine_port = 0;

  bool operator==(const SlotCacheTarget&) const = default;
};

// True unless VELLUMO_NO_SLOT_CACHE is set, to any value (an empty one too). Reads the
// environment on every call; any thread.
bool slot_cache_enabled();

// <data folder>/Vellumo/slots, or "Vellumo/slots" in the user's private temporary folder
// without a data folder. Nothing is created. Fails only when that private folder is unsafe.
Result<std::filesystem::path> slot_cache_dir();

// "<fingerprint>-<context>-<kind>.bin", the fingerprint 16 lower-case hex digits of
// SipHash-1-3 (zero key) over: the path as UTF-8 (invalid parts U+FFFD) with only A-Z folded
// to lower case, 0xFF, the file's size and last-write second (u64 little-endian each, the
// second only when not before 1970; both only when the metadata can be read, links followed),
// `context` (u32 little-endian), `kind`, 0xFF. A touched or resized file gets a new name; the
// same file in other letter case the same one. Reads the file's metadata; any thread.
std::string slot_cache_file_name(const std::filesystem::path& path, std::uint32_t context,
                                 std::string_view kind);

// The count in "<file_name>.tokens": ASCII decimal after trimming white space, one leading '+'
// allowed. 0 for a missing or unreadable file, text that is not UTF-8, an empty text, a sign
// '-', any other character or an overflow. Blocking file read; any thread.
std::uint64_t read_slot_token_count(const std::filesystem::path& directory,
                                    std::string_view file_name);

// The slot file of the running engine: its port, the loaded model's path and context and the
// runtime plan's kvCache (empty without a plan). None when the port or loaded-model lock is
// poisoned or no model is loaded. Takes the three read locks one after another; any thread.
std::optional<SlotCacheTarget> current_slot_cache_target(core::RuntimeState& state);

// Whole seconds since `last_write`; none for a time in the future. Any thread.
std::optional<std::uint64_t> seconds_since(std::filesystem::file_time_type last_write);

// Deletes every "*.bin" (lower-case extension) and "*.bin-staging" entry of `directory` last
// written more than `days` × 86,400 s ago; a future time keeps the file, failures are ignored,
// an unlistable folder is left alone. Blocking folder scan: the blocking pool from async code.
void prune_slot_cache_files(const std::filesystem::path& directory, std::uint64_t days);

}  // namespace vellumo::engine
