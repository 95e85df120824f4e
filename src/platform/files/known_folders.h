#pragma once
// Known folders of the operating system and facts about this process.
//
// LOCALAPPDATA, USERPROFILE and TEMP are read as environment variables on every operating
// system, so tests can point them at temporary folders. An unset or empty variable means
// "none", which callers handle as their own rules say; only the local data folder has a
// fallback, on POSIX, where no desktop sets LOCALAPPDATA.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumo::platform {

// The value of an environment variable, or none when it is unset or empty.
std::optional<std::string> env_value(const char* name);

// Whether an environment variable is set at all, an empty value included.
bool env_is_set(const char* name);

// The value of an environment variable as a folder; none when it is unset or empty.
std::optional<std::filesystem::path> env_dir(const char* name);

// The user's local data folder. Windows: %LOCALAPPDATA%, none when unset or empty.
// POSIX: LOCALAPPDATA when set and not empty; none when set but empty (so tests reach the
// behaviours of a missing folder); when unset, XDG_DATA_HOME when it is an absolute path, else
// "$HOME/.local/share" when HOME is an absolute path, else none.
std::optional<std::filesystem::path> local_app_data_dir();

// %USERPROFILE%, %TEMP% as folders; none when unset or empty.
std::optional<std::filesystem::path> user_profile_dir();
std::optional<std::filesystem::path> temp_env_dir();

// The system's temporary folder: TEMP when set, otherwise the operating system's own
// (TMPDIR or /tmp on POSIX, GetTempPathW on Windows).
std::filesystem::path system_temp_dir();

// The Windows system directory (GetSystemDirectoryW); none when the call fails or its answer
// does not fit 32768 UTF-16 units, and always none on POSIX, which has no such folder.
std::optional<std::filesystem::path> windows_system_dir();

// "<letter>:\<name>" for each drive letter from A to Z in turn whose drive holds `name` as a
// folder at this moment; always empty on POSIX, which has no drive letters. Blocking (one
// attribute query per letter); any thread.
std::vector<std::filesystem::path> drive_folders(std::string_view name);

// A folder inside the system's temporary folder that only this user can enter, created when
// missing. POSIX: "vellumo-<uid>", mode 0700, owned by this user, and never a symbolic link
// (a planted link or a folder owned by someone else is refused with an error text).
// Windows: the system temporary folder itself, which is already per user.
std::expected<std::filesystem::path, std::string> private_temp_dir();

// The folder holding the running executable.
std::filesystem::path executable_dir();

// The id of this process.
std::uint32_t process_id();

}  // namespace vellumo::platform
