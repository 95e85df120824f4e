#pragma once
// Multi-token-prediction sidecar files: recognised by name so that one is never loaded as a
// main model, and paired with the main models it was made for.
#include <filesystem>
#include <optional>
#include <string>

namespace vellumo::engine {

// The ASCII-lower-cased file name begins with "mtp-" or "mtp_", has more after it and ends
// with ".gguf"; or the parent folder's name is "mtp" in any ASCII case. Pure (names only).
bool is_mtp_model_file(const std::filesystem::path& path);

// The draft is the Qwen4 MTP sidecar and the target is Talvo-v2 anywhere, or the Qwen4
// Uncensored main model in the same folder (names compared ignoring ASCII case). Pure.
bool mtp_sidecar_matches(const std::filesystem::path& target, const std::filesystem::path& draft);

// "<path> is an MTP auxiliary GGUF (multi-token prediction), not a standalone chat model. ..."
// for an MTP file; none otherwise. The same text refuses such a file as a main model.
std::optional<std::string> mtp_file_warning(const std::filesystem::path& path);

}  // namespace vellumo::engine
