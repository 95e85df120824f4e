#pragma once
// Handing the verified installer over to the system: the bytes go into a file of their own,
// exactly that file is started, and the application ends.
#include <string_view>

#include "base/error.h"
#include "core/app_update_state.h"

namespace vellumo::update {

// Writes `installer` into a new file, created exclusively in the private folder
// "<updates folder>/install" (updates_dir()), named "Vellumo-<file-safe version>-<pid>-<16 random
// hex digits>" with the extension of the release's download URL (".exe" or ".msi", in any
// case), and starts that file (platform/process/installer_start.h). Errors: "The update
// installer must be an .exe or .msi file"; "Cannot create <folder>: <reason>"; "Cannot write
// the update installer <path>: <reason>"; the start's texts. A file that was written but not
// started is removed. Blocking: call it on the blocking pool.
Result<void> start_update_installer(const core::AppUpdateRelease& release,
                                    std::string_view installer);

// Ends the application with exit code 0 after the installer started: through `exit` (the
// shell's exit on its main thread) when one is set and delivers; else at once, with the
// standard streams flushed.
void end_application_for_update(core::AppUpdateState& state);

}  // namespace vellumo::update
