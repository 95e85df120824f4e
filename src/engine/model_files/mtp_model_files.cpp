/*
 * Recognises prediction sidecar files and their matching main models from path text alone, without
 * touching the disk. is_mtp_model_file decides, and mtp_file_warning turns a yes into the refusal
 * text.
 */
#include "engine/model_files/mtp_model_files.h"

#include <string_view>

#include "core/ascii_case.h"
#include "core/settings/path_text.h"
#include "engine/model_files/pinned_model_files.h"

namespace vellumo::engine {

namespace {

std::string lower_name(const std::filesystem::path& path) {
  std::string name = core::path_to_utf8_lossy(path);
  for (char& c : name) {
    c = core::ascii_lower(c);
  }
  return name;
}

}  // namespace

bool is_mtp_model_file(const std::filesystem::path& path) {
  const std::string name = lower_name(path.filename());
  const bool prefixed = (name.starts_with("mtp-") || name.starts_with("mtp_")) && name.size() > 4 &&
                        name.ends_with(".gguf");
  // The folder rule ignores the file's own name, so "MTP/draft.gguf" counts even without the
  // prefix.
  return prefixed || lower_name(path.parent_path().filename()) == "mtp";
}

bool mtp_sidecar_matches(const std::filesystem::path& target, const std::filesystem::path& draft) {
  if (!file_name_is(draft, kQwen4MtpSidecarFile)) {
    return false;
  }
  // This target is accepted before any folder is compared, so the sidecar may lie elsewhere.
  if (file_name_is(target, kTalvoV2File)) {
    return true;
  }
  return file_name_is(target, kQwen4BaseFile) && target.parent_path() == draft.parent_path();
}

std::optional<std::string> mtp_file_warning(const std::filesystem::path& path) {
  if (!is_mtp_model_file(path)) {
    return std::nullopt;
  }
  // The message shows the path in its own letter case; the lower-cased copy serves only for
  // matching.
  return core::path_to_utf8_lossy(path) +
         " is an MTP auxiliary GGUF (multi-token prediction), not a standalone chat model. "
         "Download and select the main model GGUF outside the MTP/ folder. Do not load an "
         "mtp-*.gguf as the primary Hermes model.";
}

}  // namespace vellumo::engine
