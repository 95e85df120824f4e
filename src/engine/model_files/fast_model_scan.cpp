/*
 * Finds model files worth offering by listing a set of folders under one shared budget.
 * fast_model_roots builds the folder list from the environment, the drives and the current
 * selection; scan_fast_models hands it in order to a single FastModelWalk, which counts entries
 * and collects records. Since its counters are not reset between roots, a large early root can
 * leave nothing for later ones. The records are then sorted, stripped of repeats and cut to the
 * answer limit, in that order.
 */
#include "engine/model_files/fast_model_scan.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/ascii_case.h"
#include "core/settings/path_text.h"
#include "engine/model_files/model_file_info.h"
#include "engine/model_files/quick_model_picker.h"
#include "platform/files/directory_entries.h"
#include "platform/files/known_folders.h"

namespace vellumo::engine {

namespace fs = std::filesystem;

namespace {

// The folder three levels above the selected model's file, when it is named "models".
std::optional<fs::path> selected_model_root(const core::RuntimeState& state) {
  const auto selected = state.selected_model.read(
      [](const std::optional<ModelFileInfo>& model) -> std::optional<std::string> {
        if (!model) return std::nullopt;
        return model->path;
      });
  // The outer optional is empty when the state could not be read, the inner one when no model is
  // selected.
  if (!selected || !*selected) return std::nullopt;
  // For D:\models\maker\repo\file.gguf the three steps give repo, then maker, then D:\models.
  const fs::path root = core::path_from_utf8(**selected).parent_path().parent_path().parent_path();
  if (!core::equals_ignoring_ascii_case(core::path_to_utf8_lossy(root.filename()), "models")) {
    return std::nullopt;
  }
  return root;
}

std::optional<fs::path> home_folder() {
  if (auto profile = platform::user_profile_dir()) return profile;
  return platform::env_dir("HOME");
}

// One walk over the roots, with the budget and the finds of the whole scan.
class FastModelWalk {
 public:
  // Walks `root`; false once the scan is over (budget spent or enough finds).
  bool walk(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return true;
    std::vector<std::pair<fs::path, int>> pending{{root, 0}};
    while (!pending.empty()) {
      // The pair is moved out before the pop because take pushes sub-folders onto this same vector
      // while the folder is being listed.
      auto [folder, depth] = std::move(pending.back());
      pending.pop_back();
      // With the budget spent, the folders still waiting are dropped unlisted.
      if (budget_ == 0) continue;
      bool over = false;
      (void)platform::for_each_directory_entry(folder, [&](const platform::DirectoryEntry& entry) {
        over = !take(entry, depth, pending);
        return over ? platform::ListingStep::stop : platform::ListingStep::next;
      });
      if (over) return false;
    }
    return true;
  }

  std::vector<ModelFileInfo> finds() && { return std::move(finds_); }

 private:
  // Takes one entry from the budget; false when the scan must end.
  bool take(const platform::DirectoryEntry& entry, int depth,
            std::vector<std::pair<fs::path, int>>& pending) {
    if (budget_ == 0) return false;
    --budget_;
    if (entry.kind == platform::EntryKind::file) {
      consider(entry);
    } else if (entry.kind == platform::EntryKind::directory && depth < kFastModelMaxDepth) {
      // A root has depth 0, so files inside a folder at depth 5 are still considered, but its
      // sub-folders are not entered.
      pending.emplace_back(entry.path, depth + 1);
    }
    // The 40th find is kept and then ends the scan.
    return finds_.size() < kFastModelFindLimit;
  }

  void consider(const platform::DirectoryEntry& entry) {
    if (!is_listable_main_gguf(entry.path, entry.size)) return;
    auto info = model_file_info(entry.path);
    // The listed size covered one file; for a valid split model size_bytes is the sum of its
    // shards, so the limit is tested on that total.
    if (info && info->size_bytes <= kLargestPickerModel) finds_.push_back(std::move(*info));
  }

  std::size_t budget_ = kFastModelEntryBudget;
  std::vector<ModelFileInfo> finds_;
};

}  // namespace

std::vector<fs::path> fast_model_roots(const core::RuntimeState& state) {
  std::vector<fs::path> roots;
  for (const char* variable : {"VELLUMO_MODELS_DIR", "HF_HOME", "HUGGINGFACE_HUB_CACHE"}) {
    if (auto folder = platform::env_dir(variable)) roots.push_back(std::move(*folder));
  }
  std::ranges::move(platform::drive_folders("models"), std::back_inserter(roots));
  if (auto local = platform::local_app_data_dir()) roots.push_back(*local / "Vellumo" / "models");
  if (auto home = home_folder()) roots.push_back(*home / ".cache" / "huggingface" / "hub");
  if (auto selected = selected_model_root(state)) roots.push_back(std::move(*selected));
  return roots;
}

std::vector<ModelFileInfo> scan_fast_models(const std::vector<fs::path>& roots) {
  FastModelWalk walk;
  for (const fs::path& root : roots) {
    if (!walk.walk(root)) break;
  }
  std::vector<ModelFileInfo> finds = std::move(walk).finds();
  std::ranges::stable_sort(finds, {}, &ModelFileInfo::size_bytes);
  // Overlapping roots can yield one file twice. unique compares neighbours only, so it relies on
  // the sort having brought records of equal size together.
  const auto duplicates = std::ranges::unique(finds, [](const auto& a, const auto& b) {
    return core::equals_ignoring_ascii_case(a.path, b.path);
  });
  finds.erase(duplicates.begin(), duplicates.end());
  // Cutting comes after the repeats are gone, so that they take up no answer slots.
  if (finds.size() > kFastModelAnswerLimit) finds.resize(kFastModelAnswerLimit);
  return finds;
}

}  // namespace vellumo::engine
