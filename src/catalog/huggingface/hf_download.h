#pragma once
// hf_download_gguf: one GGUF model from the Hugging Face Hub into the user's folder, one download
// at a time for the whole application, every file resumed from its partial file and tried up to
// three times, the finished model checked before it is answered.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "catalog/huggingface/hf_download_file.h"
#include "catalog/huggingface/hf_hub.h"
#include "core/commands/command_body.h"
#include "core/commands/command_context.h"
#include "core/hf_download_state.h"
#include "core/records/model_file_info.h"
#include "core/runtime_state.h"

namespace vellumo::catalog {

// The window's request.
struct HfDownloadRequest {
  std::string repo;                  // "owner/name"
  std::string filename;              // the "path" of one variant of the repository listing
  std::string folder;                // the download folder, absolute
  std::optional<std::string> token;  // never stored, logged or shown
};

// Takes the one download slot of `download` (refused with "Download lock unavailable" or
// "Another Hugging Face download is in progress", with no report), reads the listing from
// `hub`, finds the variant whose path is `request.filename` and fetches each of its files with
// download_gguf_file(), then checks the model (validate_gguf_model(), its size against the
// listing's) and answers model_file_info() of the selected file. Reports "metadata",
// "preparing", each file's progress, "retrying" between attempts, "verifying" and "complete";
// a failure ends with an "error" report ("cancelled" when the cancel flag is set) repeating the
// last byte counts, a line "[hf-download] <status>: <error>" on standard error and the error
// as the answer. The slot is freed on every way out, the coroutine's destruction included.
// Runs on an io thread of the async run time.
boost::asio::awaitable<Result<engine::ModelFileInfo>> download_hf_gguf(
    core::HfDownloadState& download, const core::RuntimeState& app, HfDownloadRequest request,
    HfHub hub, HfDownloadTiming timing = {});

// hf_download_gguf {"repo", "filename", "folder": strings, "token": string or null, optional}
// (async): download_hf_gguf() on the managed download state and the build's Hub; answers
// {"path", "name", "sizeBytes"}.
boost::asio::awaitable<core::CommandAnswer> hf_download_gguf(core::CommandContext& context,
                                                             nlohmann::json args);

}  // namespace vellumo::catalog
