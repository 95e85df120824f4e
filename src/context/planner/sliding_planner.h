#pragma once
// The sliding planner: fits one chat request into the engine's context window. It plans with
// the compaction strategies and exact counts, restores disk recall evidence, fits the output
// reserve and the reasoning budget, and only then writes what left the window to the scoped
// archive and disk recall and remembers the plan for the conversation's next request.
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "context/planner/sliding_job.h"

namespace vellumo::context {

// Plans `job` (consumed) and answers the outcome, or an error text: "Sliding rejected: …" when
// no strategy gave a plan, the texts of disk recall evidence ("Recall tokenizer: …",
// "Recalled evidence cannot fit safely: NoRoom", …), of the reasoning budget, "Sliding
// cancelled by local operator" when the cancel flag is set before anything is written, and
// the errors of the archive write and the disk recall commit. Texts that quote a counting
// error carry its debug form. Nothing is written to disk before the cancellation check.
// REQUIRES: runs on a blocking-pool thread, never on one that drives async tasks.
Result<SlidingOutcome> run_sliding_planner(SlidingJob job);

// The last message of `messages` whose "role" is the string "user". Pure.
const nlohmann::json* last_user_message(std::span<const nlohmann::json> messages);

}  // namespace vellumo::context
