/*
 * Sorts each request into one of four kind counters, then derives two further counters from
 * whether it was specialised and from the context window. task_kind_profile feeds the single
 * process-wide tally, and counts() reads it back.
 */
#include "chat/intake/task_kind_tally.h"

namespace vellumo::chat {

namespace {

// Context windows up to this size would make a specialised route worth taking.
constexpr std::uint32_t kRoutableContextWindow = 57'344;

}  // namespace

void TaskKindTally::count(std::optional<std::string_view> task_kind, bool image_input,
                          std::uint32_t context_window) {
  bool specialised = true;
  // An absent task kind equals none of these texts and so falls through to general.
  if (task_kind == "ui-design") {
    ui_design_.fetch_add(1);
  } else if (task_kind == "advanced-coding") {
    advanced_.fetch_add(1);
  } else if (task_kind == "visual-critique" && image_input) {
    visual_critique_.fetch_add(1);
  } else {
    general_.fetch_add(1);
    // A general request counts as specialised only through its images.
    specialised = image_input;
  }
  if (context_window == 0 || specialised) {
    candidate_blocked_.fetch_add(1);
  }
  // Such a request was also counted as blocked just above: "ui-design" with a window of 32768
  // raises ui_design_, candidate_blocked_ and would_route_if_admitted_. A general request without
  // images and with a known window raises general_ alone.
  if (context_window != 0 && specialised && context_window <= kRoutableContextWindow) {
    would_route_if_admitted_.fetch_add(1);
  }
}

TaskKindCounts TaskKindTally::counts() const {
  // The loads are separate, so a reading taken during count() may include a request's kind but not
  // yet its blocked count.
  return TaskKindCounts{.general = general_.load(),
                        .advanced = advanced_.load(),
                        .ui_design = ui_design_.load(),
                        .visual_critique = visual_critique_.load(),
                        .candidate_blocked = candidate_blocked_.load(),
                        .would_route_if_admitted = would_route_if_admitted_.load()};
}

TaskKindTally& task_kind_tally() {
  // Built on the first call; the language makes that initialisation safe when several threads
  // arrive at once.
  static TaskKindTally tally;
  return tally;
}

void task_kind_profile(std::optional<std::string_view> task_kind, bool image_input,
                       std::uint32_t context_window) {
  task_kind_tally().count(task_kind, image_input, context_window);
}

}  // namespace vellumo::chat
