/*
 * Thin command wrappers turn the answers of four plain functions into JSON, with null standing for
 * "none". Status and cancel work on the state shared with the running download and reach it only
 * through its locks.
 */
#include "catalog/huggingface/hf_download_commands.h"

#include "catalog/huggingface/hf_download_path.h"
#include "core/settings/path_text.h"

namespace vellumo::catalog {

std::string default_download_folder() {
  return core::path_to_utf8_lossy(download_folder_base() / "Downloads" / "Vellumo");
}

std::optional<std::string> pick_download_folder(core::FileDialog& dialog) {
  const auto folder = dialog.pick_folder("Choose GGUF model download folder", {});
  if (!folder) {
    return std::nullopt;
  }
  return core::path_to_utf8_lossy(*folder);
}

std::optional<core::HfDownloadProgress> download_status_snapshot(core::HfDownloadState& download) {
  // The lock's result wraps an optional report; value_or() folds a failed lock into "no report".
  return download.last_progress.get().value_or(std::nullopt);
}

bool request_download_cancel(core::HfDownloadState& download) {
  // The flag is tested and set under the slot's lock, so the download cannot empty the slot in
  // between. The flag stays in place, so a repeated cancel also answers true while the download
  // winds down.
  return download.active_download
      .with([](core::HfCancelFlag& flag) {
        if (!flag) {
          return false;
        }
        flag->store(true);
        return true;
      })
      .value_or(false);
}

core::CommandAnswer hf_default_folder(core::CommandContext&, const nlohmann::json&) {
  return nlohmann::ordered_json(default_download_folder());
}

core::CommandAnswer hf_choose_folder(core::CommandContext& context, const nlohmann::json&) {
  const auto folder = pick_download_folder(context.dialog);
  // Both branches are spelled as JSON values because the conditional needs one common type; a
  // dismissed picker becomes null.
  return folder ? nlohmann::ordered_json(*folder) : nlohmann::ordered_json(nullptr);
}

core::CommandAnswer hf_get_download_status(core::CommandContext& context, const nlohmann::json&) {
  const auto progress = download_status_snapshot(context.hf_download);
  return progress ? core::hf_download_progress_json(*progress) : nlohmann::ordered_json(nullptr);
}

core::CommandAnswer hf_cancel_download(core::CommandContext& context, const nlohmann::json&) {
  return nlohmann::ordered_json(request_download_cancel(context.hf_download));
}

}  // namespace vellumo::catalog
