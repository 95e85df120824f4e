/*
 * Names the engine's slot files, reads their token counts and deletes them by age. The current
 * target comes from live state: port first, then loaded model, plan and folder, and any missing
 * piece except the plan ends it with none. The name hashes the model path, the model file's size
 * and write second, the context and the kind, so a change in one of them leads to another file
 * instead of a stale slot. Old names are not tracked; they go once the prune finds them past the
 * age limit.
 */
#include "engine/kv_cache/slot_cache.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <system_error>

#include "base/hashing.h"
#include "base/utf8.h"
#include "core/runtime_state.h"
#include "core/settings/app_paths.h"
#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"
#include "platform/files/known_folders.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

// A count file holds a handful of digits; anything longer is not one we wrote.
constexpr std::size_t kMaxCountFileBytes = 64;

// Lowest byte first whatever the machine's byte order, so the hash input is the same everywhere:
// 4096 at width 4 becomes 00 10 00 00. Bits above `width` bytes are dropped.
void append_le(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// Folds by byte range, not by locale. Bytes of multi-byte UTF-8 characters lie outside A-Z and
// pass unchanged, so É and é stay different.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Whole seconds since 1970 of a last-write time; none before 1970.
std::optional<std::uint64_t> unix_seconds(fs::file_time_type time) {
  // Floor matters before 1970: half a second earlier gives -1 and so none, where cutting off the
  // fraction would give 0.
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time))
          .time_since_epoch()
          .count();
  if (seconds < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(seconds);
}

// The file's size and last-write second, as far as its metadata can be read.
void append_file_identity(std::string& bytes, const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    return;
  }
  // Size and time are both read before either is appended, so a failed read adds nothing rather
  // than half an identity. A folder counts as size 0.
  const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, error) : 0;
  if (error) {
    return;
  }
  const auto written = fs::last_write_time(path, error);
  if (error) {
    return;
  }
  append_le(bytes, size, 8);
  if (const auto seconds = unix_seconds(written)) {
    append_le(bytes, *seconds, 8);
  }
}

bool is_slot_cache_file(std::string_view name) {
  // A staged name needs its own test because the text after its last dot is "bin-staging", not
  // "bin".
  const auto dot = name.rfind('.');
  return name.ends_with(".bin-staging") ||
         (dot != std::string_view::npos && name.substr(dot + 1) == "bin");
}

}  // namespace

std::optional<std::uint64_t> seconds_since(fs::file_time_type last_write) {
  const auto age =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - last_write)
          .count();
  // Rounded down, even a time half a second ahead gives -1, so the cast below cannot turn a future
  // time into a huge age.
  if (age < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(age);
}

bool slot_cache_enabled() { return !platform::env_is_set("VELLUMO_NO_SLOT_CACHE"); }

Result<fs::path> slot_cache_dir() {
  auto dir = core::app_data_dir_or_temp();
  if (!dir) {
    return dir;
  }
  return *dir / "slots";
}

std::string slot_cache_file_name(const fs::path& path, std::uint32_t context,
                                 std::string_view kind) {
  std::string bytes = ascii_lower(core::path_to_utf8_lossy(path));
  // The byte 0xFF does not occur in UTF-8 text, so it marks where the path ends and the raw size
  // bytes begin.
  bytes.push_back(static_cast<char>(0xFF));
  append_file_identity(bytes, path);
  append_le(bytes, context, 4);
  bytes.append(kind);
  bytes.push_back(static_cast<char>(0xFF));
  // Padding keeps the hash at 16 digits even with leading zeros. An empty kind leaves its place
  // empty, as in "<hash>-4096-.bin".
  return fmt::format("{:016x}-{}-{}.bin", siphash13(SipHashKey{}, bytes), context, kind);
}

std::uint64_t read_slot_token_count(const fs::path& directory, std::string_view file_name) {
  const auto text = core::read_settings_file(directory / (std::string(file_name) + ".tokens"),
                                             kMaxCountFileBytes);
  if (!text || !is_valid_utf8(*text)) {
    return 0;
  }
  std::string_view digits = trim_unicode_whitespace(*text);
  // from_chars takes no leading plus, so it is removed here; a second sign still fails the parse.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // The end check refuses trailing text: "12a" parses 12 but stops at the "a", so the answer is 0.
  // A count of 0 lets the next save of one token or more take the file's place.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    return 0;
  }
  return count;
}

std::optional<SlotCacheTarget> current_slot_cache_target(core::RuntimeState& state) {
  const auto port = state.engine_port.read();
  if (!port) {
    return std::nullopt;
  }
  const auto loaded = state.loaded_model.get();
  // The outer check covers the lock, the inner one a state without a model.
  if (!loaded || !*loaded) {
    return std::nullopt;
  }
  const auto plan = state.runtime_plan.get();
  const std::string kind = plan && *plan ? (*plan)->kv_cache : std::string();
  auto dir = slot_cache_dir();
  if (!dir) {
    return std::nullopt;
  }
  return SlotCacheTarget{.directory = std::move(*dir),
                         .file_name = slot_cache_file_name(
                             core::path_from_utf8((*loaded)->model_path), (*loaded)->context, kind),
                         .engine_port = *port};
}

void prune_slot_cache_files(const fs::path& directory, std::uint64_t days) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) {
    return;
  }
  const std::uint64_t limit = days * 86'400;
  for (const fs::directory_entry& entry : entries) {
    if (!is_slot_cache_file(core::path_to_utf8_lossy(entry.path().filename()))) {
      continue;
    }
    // The call clears `error` on success, so a failed removal of one entry does not affect the
    // next. The limit itself is kept: at 7 days a file aged 604,800 s stays and one aged 604,801 s
    // goes.
    const auto written = entry.last_write_time(error);
    const auto age = error ? std::nullopt : seconds_since(written);
    if (age && *age > limit) {
      fs::remove(entry.path(), error);
    }
  }
}

}  // namespace vellumo::engine
