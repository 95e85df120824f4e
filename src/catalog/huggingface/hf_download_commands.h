#pragma once
// The small window commands around the download: the default folder, the folder picker, the
// last report and the cancel button. All four are synchronous and touch no file and no network.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/commands/command_context.h"
#include "core/commands/file_dialog.h"
#include "core/hf_download_state.h"

namespace vellumo::catalog {

// "<base>/Downloads/Vellumo" as text (unconvertible characters become U+FFFD), the base being
// download_folder_base(). The folder is not created. Any thread.
std::string default_download_folder();

// The folder the user picks in the picker titled "Choose GGUF model download folder", as text;
// none when the picker was dismissed. Called on the window's thread.
std::optional<std::string> pick_download_folder(core::FileDialog& dialog);

// A copy of the last report; none before the first, or when its lock is broken.
std::optional<core::HfDownloadProgress> download_status_snapshot(core::HfDownloadState& download);

// Sets the running download's cancel flag and answers true; false, changing nothing, when no
// download runs or the slot's lock is broken. The download notices it at its next check.
bool request_download_cancel(core::HfDownloadState& download);

// The window commands, no arguments each: hf_default_folder answers a string, hf_choose_folder
// a string or null, hf_get_download_status the HfDownloadProgress object or null,
// hf_cancel_download true or false. None has an error answer.
core::CommandAnswer hf_default_folder(core::CommandContext& context, const nlohmann::json& args);
core::CommandAnswer hf_choose_folder(core::CommandContext& context, const nlohmann::json& args);
core::CommandAnswer hf_get_download_status(core::CommandContext& context,
                                           const nlohmann::json& args);
core::CommandAnswer hf_cancel_download(core::CommandContext& context, const nlohmann::json& args);

}  // namespace vellumo::catalog
