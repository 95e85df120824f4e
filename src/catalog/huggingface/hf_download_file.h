#pragma once
// One attempt at one file of a Hugging Face download: resumed from its partial file with a range
// request, watched for silence, written on the blocking pool, checked and moved into place.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "catalog/huggingface/hf_hub.h"
#include "core/hf_download_state.h"
#include "core/hf_repo_listing.h"
#include "core/runtime_state.h"

namespace vellumo::catalog {

// The download's constants, the production values as defaults; tests shorten them.
struct HfDownloadTiming {
  int attempts_per_file = 3;
  // The pause after failed attempt n is n times this: 2 s, then 4 s.
  std::chrono::milliseconds retry_pause_step{std::chrono::seconds{2}};
  // TCP connect time-out of the download's own client; it has no overall time-out.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds{15}};
  // Longest wait for a response head, and the repeat of "connecting" meanwhile (the first
  // repeat at once).
  std::chrono::milliseconds head_wait{std::chrono::seconds{45}};
  std::chrono::milliseconds connecting_repeat{std::chrono::seconds{1}};
  // While receiving: a check after this long without a chunk, and again every as long.
  std::chrono::milliseconds quiet_check{500};
  // A transfer silent this long (more than 44 whole seconds) has stalled.
  std::chrono::milliseconds stall_limit{std::chrono::seconds{45}};
  // The least time between two "download" reports, and before a "waiting" report.
  std::chrono::milliseconds download_report_spacing{500};
  std::chrono::milliseconds waiting_report_spacing{std::chrono::seconds{2}};
};

// The text of every cancelled download.
inline constexpr std::string_view kHfDownloadCancelled =
    "Download cancelled. Partial files retained for resume.";

inline std::unexpected<std::string> download_cancelled() {
  return fail(std::string(kHfDownloadCancelled));
}

// What every attempt of one download shares. References outlive the download.
struct HfDownloadJob {
  core::HfDownloadState& download;
  const core::RuntimeState& app;  // the application handle, and the blocking pool
  HttpClient& http;               // the download's own client
  HfHub hub;
  std::string repo;
  std::string revision;  // the listing's 40-digit commit hash
  std::string folder;
  std::optional<std::string> token;
  core::HfCancelFlag cancel;
  std::uint64_t total_bytes = 0;  // the selected model's published size
  HfDownloadTiming timing;

  bool cancelled() const { return cancel->load(); }
};

// One attempt at `file`, whose predecessors' published sizes add up to `completed`; answers the
// file's target path (validate_download_folder()). A target already complete is answered
// without a request; a complete partial file is moved into place without one. Otherwise the
// missing bytes are asked for ("range: bytes=<kept>-"), written to the partial file, checked
// (size, "GGUF" header, the published SHA-256 when the listing has one) and moved over the
// target in one durable replace. Errors: the texts of the download's failure table; a SHA-256
// mismatch removes the partial file first. Reports "connecting", "download" and "waiting"
// progress for `file`. Runs on the awaiting coroutine's io thread; file work goes to the
// blocking pool.
boost::asio::awaitable<Result<std::filesystem::path>> download_gguf_file(
    const HfDownloadJob& job, const core::HfGgufFile& file, std::uint64_t completed);

// Whether a failed attempt is worth another: its text names a connection failure or time-out,
// an interrupted, stalled or short body, or HTTP 408, 429, 500, 502, 503 or 504 (exact case).
bool is_retryable_download_error(std::string_view error);

}  // namespace vellumo::catalog
