#pragma once
// Folders that hold a user's conversations, keys or tasks: readable by that user alone.
#include <expected>
#include <filesystem>
#include <string>

namespace vellumo::platform {

// Creates `folder` and its missing parents. POSIX: every folder it creates gets mode 0700, and
// `folder` itself is set to 0700 when it already exists with another mode; folders above it
// that already exist are left as they are. Windows: the folders inherit the access rules of the
// per-user folder they are made in. Error: "Cannot create <folder>: <reason>" (also when
// `folder` exists but is not a folder). Blocking; any thread.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

}  // namespace vellumo::platform
