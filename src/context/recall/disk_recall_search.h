#pragma once
// Bringing archived turns back: when the client's latest user message refers to turns that
// disk recall stored for its conversation, they are put in front of that message as evidence.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::context {

// At most this many turns, and this many bytes of encoded turns, are recalled per request.
inline constexpr std::size_t kRecalledTurnLimit = 4;
inline constexpr std::size_t kRecalledEvidenceLimit = 32 * 1024;

// The caller's recall reference rules: `collect` gives the references of the latest user
// message's text (the lenient or the strict form, as the caller's mode says; its error texts
// are answered as they are), `mentions` whether a turn's messages mention one of them.
struct RecallReferenceRules {
  std::function<Result<std::vector<std::string>>(std::string_view text)> collect;
  std::function<bool(const nlohmann::json& messages, const std::vector<std::string>& references)>
      mentions;
};

// Recalls, for the conversation `key`, the stored turns that the last user message of
// `request` refers to and that are not already part of the request, and answers how many (0
// when none, the request then unchanged). With a number above 0 the last user message's
// content has become the evidence block followed by its former text. Errors (the request is
// then unchanged): the key text of disk_recall_key_digest, "Disk recall lock failed", the
// errors of read_disk_recall_file, "Disk recall requires messages", "Disk recall requires
// user message", the errors of `rules.collect`, "Too many matching archived turns; narrow the
// reference", "Matching archived evidence exceeds 32 KiB; narrow the reference".
// Holds disk_recall_lock for its whole run. Blocking: call it on the blocking pool.
Result<std::size_t> search_disk_recall(const std::filesystem::path& recall_dir,
                                       std::string_view key, nlohmann::json& request,
                                       const RecallReferenceRules& rules);

}  // namespace vellumo::context
