#pragma once
// The scan behind discover_fast_models: small main GGUF files in the usual model folders, within
// a fixed budget of directory entries.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/records/model_file_info.h"
#include "core/runtime_state.h"

namespace vellumo::engine {

// The limits of one scan.
inline constexpr std::size_t kFastModelEntryBudget = 2400;  // directory entries, all roots together
inline constexpr int kFastModelMaxDepth = 5;                // folders below a root
inline constexpr std::size_t kFastModelFindLimit = 40;      // finds before the scan ends
inline constexpr std::size_t kFastModelAnswerLimit = 16;    // records answered

// The folders to search, in this order (a folder may appear more than once): the values of
// VELLUMO_MODELS_DIR, HF_HOME and HUGGINGFACE_HUB_CACHE that are set, unchanged; each
// "<letter>:\models" that exists now (Windows only); "<LOCALAPPDATA>\Vellumo\models";
// "<USERPROFILE, else HOME>\.cache\huggingface\hub"; and the folder three levels above the
// selected model's file when that folder is named "models" in any ASCII case (left out when no
// model is selected or the model state's lock is poisoned). The lock is held only to copy the
// path. Nothing is tested to exist except the drive folders. Any thread.
std::vector<std::filesystem::path> fast_model_roots(const core::RuntimeState& state);

// The fast-model candidates below `roots`, walked in turn depth first down to
// kFastModelMaxDepth folders below each root (a folder's files before its sub-folders, the
// sub-folder listed last walked first). Roots that are not folders, folders that cannot be
// listed, links and junctions are passed over. A file is opened for model_file_info only when
// its name and listed size pass is_listable_main_gguf, and kept when its split total is at
// most kLargestPickerModel. The scan ends when kFastModelEntryBudget entries have been taken
// or kFastModelFindLimit files found; the finds are then sorted by size (stable), a record
// whose path equals the one before it ignoring ASCII case is dropped, and the first
// kFastModelAnswerLimit are answered. Never fails. Blocking file reads; any thread.
std::vector<ModelFileInfo> scan_fast_models(const std::vector<std::filesystem::path>& roots);

}  // namespace vellumo::engine
