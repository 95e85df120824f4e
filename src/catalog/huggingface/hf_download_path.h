#pragma once
// Where a file of a Hub repository is stored, and which repository file paths may be stored at
// all: GGUF files whose path cannot leave the chosen folder or trip over Windows naming rules.
// Both checks are pure: they read no file and touch no network.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vellumo::catalog {

// The longest repository file path accepted, in bytes, and the most "/"-separated segments.
inline constexpr std::size_t kMaxGgufPathBytes = 512;
inline constexpr std::size_t kMaxGgufPathSegments = 8;

// The segments of `path` (slices of it, cut at every "/"). Errors, the first rule broken:
// "Unsafe GGUF file path" for a path empty or above kMaxGgufPathBytes, holding "\" or one of
// < > : " | ? *, of more than kMaxGgufPathSegments segments, or with a segment that is empty,
// "." or "..", ends in a space or ".", holds a character below U+0020 or from U+007F to
// U+009F, or whose part before its first "." is a Windows device name in any ASCII letter case
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM¹-³, LPT¹-³, CONIN$, CONOUT$); then "Only GGUF model
// files can be downloaded" unless the path ends in ".gguf" in any letter case. Pure.
// REQUIRES: `path` outlives the answer.
Result<std::vector<std::string_view>> validate_gguf_file_name(std::string_view path);

// "<folder>/<owner>--<name>/<first 12 characters of the revision>/<segments of file>": the one
// place a file of a revision is stored, so an interrupted download finds its part again.
// Errors, in this order: "Invalid Hugging Face revision"; validate_hf_repo_id()'s texts;
// validate_gguf_file_name()'s texts; "Choose an absolute download directory" for a folder that
// is not absolute (is_absolute_download_folder()) or has a ".." component. Nothing is created.
// Pure.
Result<std::filesystem::path> validate_download_folder(std::string_view folder,
                                                       std::string_view repo,
                                                       std::string_view revision,
                                                       std::string_view file);

// Whether `folder` is absolute for this system: on Windows a drive or UNC prefix followed by a
// root ("C:\models", "\\server\share\models"); on POSIX a path that starts with "/". Either
// way ".." components are the caller's to refuse. Pure.
bool is_absolute_download_folder(std::string_view folder);

// The folder the default download folder is made in: USERPROFILE when set; otherwise on Windows
// the system's temporary folder, on POSIX HOME when set and else the user's private temporary
// folder (private_temp_dir(), the system's temporary folder itself when even that fails). Reads
// the environment on every call; creates nothing but that private folder. Any thread.
std::filesystem::path download_folder_base();

}  // namespace vellumo::catalog
