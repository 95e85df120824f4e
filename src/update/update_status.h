#pragma once
// Publishing the self-update's status: every change is stored as the state's last status and
// sent to the window as "app-update-status"; the operations that build statuses from a release.
#include <cstdint>

#include "core/app_update_state.h"
#include "update/update_manifest.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::update {

// The release a check found, as the state remembers it: the facility's handle (download URL,
// signature, the manifest as received), the version, the notes and the manifest's "pub_date"
// when that is a JSON string.
core::AppUpdateRelease release_info_from_update(const ManifestRelease& found);

// Sets `version`, `notes` and `pubDate` of `status` from `release`, replacing what it held; a
// field the release lacks becomes absent.
void apply_release_to_status(core::AppUpdateStatus& status, const core::AppUpdateRelease& release);

// "ready" with the release fields, `downloaded` and `contentLength` = `size`, `percent` 100.
core::AppUpdateStatus ready_status(const core::AppUpdateRelease& release, std::uint64_t size,
                                   bool manual);

// A status of `phase` with the release fields.
core::AppUpdateStatus release_status(core::UpdatePhase phase, const core::AppUpdateRelease& release,
                                     bool manual);

// Stores a copy of `status` as the last status (skipped when the state's lock is poisoned),
// then, with no lock held, emits "app-update-status" with it through the application handle
// of `app`; no handle, or a failed emit, is ignored. Any thread; statuses published one after
// another reach the window in that order.
void publish_update_status(core::RuntimeState& app, core::AppUpdateState& state,
                           core::AppUpdateStatus status);

// A copy of the last status; new_update_status(error, false) (no text, no release fields) when
// the state's lock is poisoned. Any thread.
core::AppUpdateStatus current_update_status(core::AppUpdateState& state);

// Stores `release` as the remembered release, replacing an earlier one; skipped when the
// state's lock is poisoned. Any thread.
void remember_release(core::AppUpdateState& state, core::AppUpdateRelease release);

}  // namespace vellumo::update
