#pragma once
// The prompt file of a supervised resume: one file per launched generation,
// "<store>/resume-queries/<task id>-gen-<generation>.txt", written before Hermes starts and
// deleted once it has ended. A crash can leave one behind; the next start prunes old ones.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "agents/continuity/task.h"
#include "base/error.h"

namespace vellumo::agents {

// A query file at least this old is stale.
inline constexpr std::chrono::hours kResumeQueryMaxAge{48};

// "<store folder>/resume-queries".
std::filesystem::path resume_query_dir(const std::filesystem::path& store_folder);

// The query file of generation `generation` of task `task_id` in `query_dir`.
std::filesystem::path resume_query_path(const std::filesystem::path& query_dir,
                                        std::string_view task_id, std::uint64_t generation);

// The prompt for continuing `task` (as its reservation saved it): the task id and generation,
// the warning against repeating external effects, the objective, the checkpoint's summary, the
// next action, the constraints and acceptance criteria when there are any, one line per effect
// receipt, and the closing instruction. Every line ends with a line feed; multi-line values are
// written unchanged.
std::string resume_query_text(const Task& task);

// Creates `query_dir` (and its parents), then `path` as a new file holding `text`, flushed to
// disk. An existing file of that name is a failure; a file made but not written whole is
// removed. The error names the path and carries the system's reason. Blocking.
Result<void> write_resume_query(const std::filesystem::path& query_dir,
                                const std::filesystem::path& path, const std::string& text);

// Deletes the regular files of `query_dir` whose extension is exactly ".txt" and whose last
// write lies kResumeQueryMaxAge or more in the past; folders, links, other names and files
// written in the future stay. A folder that cannot be listed, and every other error, is
// ignored. Blocking.
void prune_resume_queries(const std::filesystem::path& query_dir);

}  // namespace vellumo::agents
