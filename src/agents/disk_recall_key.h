#pragma once
// The digest that names a conversation's disk recall file and scopes its engine-side state.
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::agents {

// 64 lower-case hex digits: the SHA-256 of "vellumo-disk-recall-v1:" followed by `key` with its
// ASCII capital letters made small, so keys that differ only in letter case share one digest.
// Error "Disk recall requires a unique random 64-hex-character conversation key" unless `key`
// is exactly 64 hex digits (either case) that are not all the same character. Pure; any
// thread. The key itself never reaches an error text.
Result<std::string> disk_recall_key_digest(std::string_view key);

}  // namespace vellumo::agents
