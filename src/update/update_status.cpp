/*
 * Carries a release from the manifest into the shared update state and on to the window. A found
 * release becomes an AppUpdateRelease, the status builders overlay its fields on a new status of
 * the wanted phase, and publishing stores that status before emitting it. The stored copy is what
 * current_update_status later returns, so it does not depend on the window having received the
 * event.
 */
#include "update/update_status.h"

#include <memory>
#include <utility>

#include "core/app_update_status_json.h"
#include "core/runtime_state.h"

namespace vellumo::update {

core::AppUpdateRelease release_info_from_update(const ManifestRelease& found) {
  return core::AppUpdateRelease{.update = {.download_url = found.url,
                                           .signature = found.signature,
                                           .manifest_json = found.json},
                                .version = found.version,
                                .notes = found.notes,
                                .pub_date = manifest_pub_date(found.json)};
}

void apply_release_to_status(core::AppUpdateStatus& status, const core::AppUpdateRelease& release) {
  status.version = release.version;
  status.notes = release.notes;
  status.pub_date = release.pub_date;
}

core::AppUpdateStatus release_status(core::UpdatePhase phase, const core::AppUpdateRelease& release,
                                     bool manual) {
  core::AppUpdateStatus status = core::new_update_status(phase, manual);
  apply_release_to_status(status, release);
  return status;
}

core::AppUpdateStatus ready_status(const core::AppUpdateRelease& release, std::uint64_t size,
                                   bool manual) {
  core::AppUpdateStatus status = release_status(core::UpdatePhase::ready, release, manual);
  // Both counts are the same `size`, so 100 percent holds without a division, even for a size of
  // 0.
  status.downloaded = size;
  status.content_length = size;
  status.percent = 100;
  return status;
}

// The record gets a copy because `status` itself is moved into the emit callback afterwards.
void publish_update_status(core::RuntimeState& app, core::AppUpdateState& state,
                           core::AppUpdateStatus status) {
  (void)state.record.with([&](core::AppUpdateRecord& record) { record.last_status = status; });
  const auto sink = app.app_handle.get();
  // Covers both an absent handle and a stored null one; the status is already recorded by then,
  // only the event is dropped.
  if (!sink || *sink == nullptr) {
    return;
  }
  (*sink)->emit("app-update-status",
                [status = std::move(status)] { return core::app_update_status_json(status); });
}

core::AppUpdateStatus current_update_status(core::AppUpdateState& state) {
  auto status = state.record.with([](core::AppUpdateRecord& record) { return record.last_status; });
  return status ? std::move(*status) : core::new_update_status(core::UpdatePhase::error, false);
}

void remember_release(core::AppUpdateState& state, core::AppUpdateRelease release) {
  (void)state.record.with(
      [&](core::AppUpdateRecord& record) { record.release = std::move(release); });
}

}  // namespace vellumo::update
