#pragma once
// Where the staged Moktal engine lives: "moktal-serve.exe" somewhere below a "moktal-all-*"
// folder of the staged Moktal models folder.
#include <filesystem>
#include <optional>

namespace vellumo::engine {

// The staged Moktal models folder used when none is configured.
inline constexpr const char* kDefaultStagedMoktalModelsDir = "M:\\models";

// The newest "moktal-serve.exe" (exact, case-sensitive name; latest last-write time, an equal
// time keeping the one found first) below the folders of `models_dir` whose names are valid
// Unicode of at least 11 bytes beginning with "moktal-all-", searched down to five levels
// below each. Unreadable folders and entries are skipped; none when nothing is found or
// `models_dir` cannot be listed. Blocking folder scan: run it on the blocking pool.
std::optional<std::filesystem::path> find_staged_moktal_serve(
    const std::filesystem::path& models_dir);

}  // namespace vellumo::engine
