#include "agents/continuity/task_checkpoint.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "agents/continuity/task_lifecycle.h"
#include "base/saturating.h"

namespace vellumo::agents {

namespace {

constexpr std::size_t kSummaryMax = 64000;
constexpr std::size_t kEvidenceRefsMax = 128;
constexpr std::size_t kEvidenceRefMax = 1024;
constexpr std::size_t kReceiptsMax = 128;
constexpr std::size_t kEffectKeyMax = 160;
constexpr std::array<std::string_view, 3> kReceiptStatuses = {"planned", "unknown", "confirmed"};

bool within_bounds(const Checkpoint& checkpoint) {
  return checkpoint.summary.size() <= kSummaryMax &&
         checkpoint.evidence_refs.size() <= kEvidenceRefsMax &&
         std::ranges::all_of(checkpoint.evidence_refs, [](const std::string& reference) {
           return reference.size() <= kEvidenceRefMax;
         });
}

ContinuityResult<void> check_receipts(const std::vector<EffectReceipt>& receipts) {
  if (receipts.size() > kReceiptsMax) {
    return invalid("Too many effect receipts");
  }
  std::set<std::string_view> keys;
  for (const EffectReceipt& receipt : receipts) {
    if (auto checked = check_text_field("effect key", receipt.key, kEffectKeyMax); !checked) {
      return checked;
    }
    const bool known_status =
        std::ranges::find(kReceiptStatuses, receipt.status) != kReceiptStatuses.end();
    const bool short_evidence =
        !receipt.evidence_ref || receipt.evidence_ref->size() <= kEvidenceRefMax;
    if (!keys.insert(receipt.key).second || !known_status || !short_evidence) {
      return invalid("Duplicate/invalid effect receipt");
    }
    if (receipt.status == "confirmed" && receipt.evidence_ref.value_or("").empty()) {
      return invalid("Confirmed effect must include evidence_ref");
    }
  }
  return {};
}

// Every stored receipt comes back, and a confirmed one unchanged.
ContinuityResult<void> check_history(const std::vector<EffectReceipt>& stored,
                                     const std::vector<EffectReceipt>& sent) {
  for (const EffectReceipt& before : stored) {
    const auto after = std::ranges::find(sent, before.key, &EffectReceipt::key);
    if (after == sent.end()) {
      return conflict("Checkpoint omits a previously recorded effect");
    }
    if (before.status == "confirmed" &&
        (after->status != "confirmed" || after->evidence_ref != before.evidence_ref)) {
      return conflict("Cannot downgrade a confirmed external effect");
    }
  }
  return {};
}

}  // namespace

ContinuityResult<Task> validate_checkpoint(ContinuityStore& store, std::string_view id,
                                           const Checkpoint& checkpoint) {
  if (auto checked = validate_next_action(checkpoint.next_action); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (!within_bounds(checkpoint)) {
    return invalid("Checkpoint exceeds allowed bounds");
  }
  if (auto checked = check_receipts(checkpoint.effects); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return apply_checkpoint(store, id, checkpoint);
}

ContinuityResult<Task> apply_checkpoint(ContinuityStore& store, std::string_view id,
                                        const Checkpoint& checkpoint) {
  return update_task(store, id, [&](Task& task, std::uint64_t now) -> ContinuityResult<void> {
    if (auto held = check_task_lease(task, checkpoint.worker_id, checkpoint.fence, now); !held) {
      return held;
    }
    if (auto kept = check_history(task.effects, checkpoint.effects); !kept) {
      return kept;
    }
    if (checkpoint.session_id) {
      if (auto checked = check_session_id(*checkpoint.session_id); !checked) {
        return checked;
      }
      task.current_session_id = checkpoint.session_id;
    }
    task.current_step = checkpoint.current_step;
    task.next_action = checkpoint.next_action;
    task.summary = checkpoint.summary;
    task.evidence_refs = checkpoint.evidence_refs;
    task.effects = checkpoint.effects;
    task.lease_until_ms = saturating_add(now, kLeaseMs);
    saturating_increment(task.revision);
    task.updated_ms = now;
    return {};
  });
}

}  // namespace vellumo::agents
