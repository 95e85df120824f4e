#pragma once
// Conversation keys of disk recall: 64 hex digits, letter case ignored, each naming one file of
// the recall folder by a salted digest, so the key itself is never stored.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::context {

// The SHA-256, in lowercase hex, of "vellumo-disk-recall-v1:" and `key` in small letters.
// Error: "Disk recall requires a unique random 64-hex-character conversation key" when `key` is
// not 64 hex digits, or is one digit repeated 64 times.
Result<std::string> disk_recall_key_digest(std::string_view key);

// `recall_dir` / "<key digest>.json", or the key error.
Result<std::filesystem::path> disk_recall_file_path(const std::filesystem::path& recall_dir,
                                                    std::string_view key);

}  // namespace vellumo::context
