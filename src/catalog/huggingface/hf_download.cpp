/*
 * Runs one model download from the window's request to the checked file. download_hf_gguf() takes
 * the slot and hands its cancel flag to fetch_model(), which reads the listing, builds the job and
 * passes it to fetch_files() and then verify_model(). Errors travel back up as results, and only
 * download_hf_gguf() turns them into the final failure report. The slot, the request and the
 * listing live in coroutine frames further up, and the inner steps use them by reference or
 * pointer.
 */
#include "catalog/huggingface/hf_download.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/saturating.h"
#include "catalog/huggingface/hf_command_args.h"
#include "catalog/huggingface/hf_download_path.h"
#include "catalog/huggingface/hf_download_progress.h"
#include "catalog/huggingface/hf_gguf_listing.h"
#include "catalog/huggingface/hf_partial_file.h"
#include "catalog/huggingface/hf_request.h"
#include "engine/model_files/gguf_model_check.h"
#include "engine/model_files/model_file_info.h"
#include "engine/model_files/model_file_json.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::catalog {

namespace {

namespace asio = boost::asio;
constexpr const char* kCommand = "hf_download_gguf";

// The one download slot while a download holds it: its cancel flag sits in `active_download`
// until the holder is destroyed, however the download ends. Move-only.
class DownloadSlot {
 public:
  // Stores a new cancel flag in the empty slot. Errors: "Download lock unavailable" (the
  // slot's lock is broken), "Another Hugging Face download is in progress".
  static Result<DownloadSlot> take(core::HfDownloadState& download) {
    // Testing and filling the slot happen under one lock, so two callers cannot both find it
    // empty. The result has two layers: the outer error means the lock failed, the inner one that
    // the slot is occupied.
    auto taken =
        download.active_download.with([](core::HfCancelFlag& slot) -> Result<core::HfCancelFlag> {
          if (slot) {
            return fail("Another Hugging Face download is in progress");
          }
          // The slot and the holder share this flag: a cancel command sets it through the slot,
          // and the download reads it through its own copy.
          slot = std::make_shared<std::atomic<bool>>(false);
          return slot;
        });
    if (!taken) {
      return fail(taken.error());
    }
    if (!*taken) {
      return fail(taken->error());
    }
    return DownloadSlot(download, std::move(**taken));
  }

  // The source's pointer is cleared, so destroying the moved-from object does not empty a slot
  // that the new holder still owns.
  DownloadSlot(DownloadSlot&& other) noexcept
      : download_(std::exchange(other.download_, nullptr)), cancel_(std::move(other.cancel_)) {}
  DownloadSlot& operator=(DownloadSlot&&) = delete;
  ~DownloadSlot() {
    // Emptying the slot drops just its copy of the flag; a failure to lock is ignored because a
    // destructor has no way to report it.
    if (download_) {
      (void)download_->active_download.set(nullptr);
    }
  }

  const core::HfCancelFlag& cancel() const { return cancel_; }

 private:
  // Private, so that a holder exists only after take() has stored its flag in the slot.
  DownloadSlot(core::HfDownloadState& download, core::HfCancelFlag cancel)
      : download_(&download), cancel_(std::move(cancel)) {}

  core::HfDownloadState* download_;  // null once moved from
  core::HfCancelFlag cancel_;
};

// The bytes of `file` a retry finds on disk: its partial file's size, at most its published size;
// 0 when either cannot be had.
std::uint64_t bytes_on_disk(const HfDownloadJob& job, const core::HfGgufFile& file) {
  // The partial file's name comes from the validated target, so a folder that no longer passes the
  // check simply counts as 0 bytes.
  const auto target = validate_download_folder(job.folder, job.repo, job.revision, file.path);
  if (!target) {
    return 0;
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(partial_path_of(*target), error);
  // The error is tested first because file_size() returns the largest possible value on failure.
  // With a published size of 100, a partial file of 120 counts as 100, so progress cannot pass the
  // file's share.
  return error ? 0 : std::min<std::uint64_t>(size, file.size_bytes);
}

// `file` with up to the job's attempts, pausing n × the pause step after failed attempt n when
// the failure looks transient.
asio::awaitable<Result<void>> fetch_with_retries(const HfDownloadJob& job,
                                                 const core::HfGgufFile& file,
                                                 std::uint64_t completed) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // With three attempts, a transient failure is followed by a pause of one step, then of two
  // steps, and the third failure is returned without a pause.
  for (int attempt = 1;; ++attempt) {
    // The flag does not interrupt the wait below, so a cancel during a pause takes effect here,
    // before the next request starts.
    if (job.cancelled()) {
      co_return download_cancelled();
    }
    auto fetched = co_await download_gguf_file(job, file, completed);
    if (fetched) {
      co_return Result<void>{};
    }
    // A lasting error, the last attempt or a cancel ends the loop with the error of this attempt,
    // so the caller sees the real cause and not a general "gave up" text.
    if (!is_retryable_download_error(fetched.error()) || attempt >= job.timing.attempts_per_file ||
        job.cancelled()) {
      co_return fail(fetched.error());
    }
    log_error("[hf-download] attempt {}/{} failed for {}: {}", attempt,
              job.timing.attempts_per_file, file.path, fetched.error());
    // The report counts the finished files plus what this file can resume from: 400 bytes
    // completed and a partial file of 50 give 450.
    emit_hf_download_progress(job.download, job.app, hf_status::kRetrying, file.path,
                              saturating_add(completed, bytes_on_disk(job, file)), job.total_bytes);
    pause.expires_after(attempt * job.timing.retry_pause_step);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Every file of `variant` in order; answers the completed bytes, the sum of their published sizes.
asio::awaitable<Result<std::uint64_t>> fetch_files(const HfDownloadJob& job,
                                                   const core::HfGgufVariant& variant) {
  // This sum is also the starting offset of the next file's progress. For shards of 40 and 60
  // bytes the files start at 0 and 40, and the answer is 100.
  std::uint64_t completed = 0;
  for (const core::HfGgufFile& file : variant.files) {
    if (job.cancelled()) {
      co_return download_cancelled();
    }
    if (auto fetched = co_await fetch_with_retries(job, file, completed); !fetched) {
      co_return fail(fetched.error());
    }
    completed = saturating_add(completed, file.size_bytes);
  }
  co_return completed;
}

// The pointer refers into `listing`, which must outlive it. The path has to match exactly, letter
// case included; null means that no variant has it.
const core::HfGgufVariant* find_variant(const core::HfRepoListing& listing, std::string_view path) {
  const auto found = std::find_if(listing.variants.begin(), listing.variants.end(),
                                  [&](const core::HfGgufVariant& v) { return v.path == path; });
  return found == listing.variants.end() ? nullptr : &*found;
}

// The finished model: its files checked together, their size against the listing's.
Result<engine::ModelFileInfo> verify_model(const HfDownloadJob& job,
                                           const HfDownloadRequest& request,
                                           const core::HfGgufVariant& variant,
                                           std::uint64_t completed) {
  // `request.filename` is the variant's path, so for a split model the check starts from the first
  // shard.
  const auto target =
      validate_download_folder(request.folder, request.repo, job.revision, request.filename);
  if (!target) {
    return fail(target.error());
  }
  emit_hf_download_progress(job.download, job.app, hf_status::kVerifying, request.filename,
                            completed, job.total_bytes);
  const auto size = engine::validate_gguf_model(*target);
  if (!size) {
    return fail(size.error());
  }
  // `variant.size_bytes` is the sum over all shards, so this also catches files that pass as GGUF
  // but differ in size from the listing.
  if (*size != variant.size_bytes) {
    return fail("GGUF total size differs from Hugging Face metadata");
  }
  auto info = engine::model_file_info(*target);
  if (!info) {
    return fail(info.error());
  }
  // "complete" is sent only after the file information was read, so no error can follow it. Both
  // counts are the verified size, which shows the download as full.
  emit_hf_download_progress(job.download, job.app, hf_status::kComplete, request.filename, *size,
                            *size);
  return info;
}

// Everything after the slot is taken and "metadata" reported.
asio::awaitable<Result<engine::ModelFileInfo>> fetch_model(core::HfDownloadState& download,
                                                           const core::RuntimeState& app,
                                                           const HfDownloadRequest& request,
                                                           const HfHub& hub,
                                                           const HfDownloadTiming& timing,
                                                           const core::HfCancelFlag& cancel) {
  auto listing_http = co_await new_hf_http_client();
  if (!listing_http) {
    co_return fail("Hugging Face connection failed: " + listing_http.error());
  }
  // The listing comes first because it supplies the revision, the shard list and the sizes that
  // later steps rely on.
  const auto listing =
      co_await fetch_hf_gguf_listing(**listing_http, hub, request.repo, request.token);
  if (!listing) {
    co_return fail(listing.error());
  }
  // The slot was taken before the listing was requested, so a cancel may already have arrived
  // during that wait.
  if (cancel->load()) {
    co_return download_cancelled();
  }
  // Points into `listing`, which stays in this coroutine's frame until the model is verified.
  const core::HfGgufVariant* variant = find_variant(*listing, request.filename);
  if (!variant) {
    co_return fail("Selected GGUF not found, or some split shards are missing");
  }
  // Refused before the download client is made and before a file is fetched.
  if (!is_absolute_download_folder(request.folder)) {
    co_return fail("Choose an absolute download folder");
  }
  // The files get a client of their own, because this one takes its connect timeout from `timing`.
  auto http = HttpClient::create(co_await asio::this_coro::executor,
                                 HttpClientOptions{.connect_timeout = timing.connect_timeout});
  if (!http) {
    co_return fail(http.error());
  }
  // The revision is the one the listing reported, so the fetched files and the sizes they are
  // checked against belong together. `total_bytes` covers the whole variant, which lets progress
  // run on across shards.
  const HfDownloadJob job{.download = download,
                          .app = app,
                          .http = **http,
                          .hub = hub,
                          .repo = request.repo,
                          .revision = listing->revision,
                          .folder = request.folder,
                          .token = request.token,
                          .cancel = cancel,
                          .total_bytes = variant->size_bytes,
                          .timing = timing};
  emit_hf_download_progress(download, app, hf_status::kPreparing, request.filename, 0,
                            job.total_bytes);
  const auto completed = co_await fetch_files(job, *variant);
  if (!completed) {
    co_return fail(completed.error());
  }
  co_return verify_model(job, request, *variant, *completed);
}

// The last report of a failed download: "cancelled" or "error" with the byte counts of the
// report before, and the line on standard error.
void report_failure(core::HfDownloadState& download, const core::RuntimeState& app,
                    const std::string& filename, bool cancelled, const std::string& error) {
  // Read before the new report goes out. A broken lock and a missing report are treated alike:
  // both byte counts become 0.
  const auto last = download.last_progress.get().value_or(std::nullopt);
  const std::string_view status = cancelled ? hf_status::kCancelled : hf_status::kError;
  emit_hf_download_progress(download, app, status, filename, last ? last->downloaded_bytes : 0,
                            last ? last->total_bytes : 0);
  log_error("[hf-download] {}: {}", status, error);
}

// The strings are read straight into the request's members. On a refusal the half-filled request
// is dropped with this frame.
Result<HfDownloadRequest> download_arguments(const nlohmann::json& args) {
  HfDownloadRequest request;
  auto token = read_hf_arguments(
      args, kCommand,
      {{"repo", &request.repo}, {"filename", &request.filename}, {"folder", &request.folder}});
  if (!token) {
    return fail(std::move(token.error()));
  }
  request.token = std::move(*token);
  return request;
}

}  // namespace

asio::awaitable<Result<engine::ModelFileInfo>> download_hf_gguf(core::HfDownloadState& download,
                                                                const core::RuntimeState& app,
                                                                HfDownloadRequest request,
                                                                HfHub hub,
                                                                HfDownloadTiming timing) {
  // A refused caller leaves before the first report, since a report from here would overwrite the
  // progress of the download that holds the slot.
  auto slot = DownloadSlot::take(download);
  if (!slot) {
    co_return fail(slot.error());
  }
  emit_hf_download_progress(download, app, hf_status::kMetadata, request.filename, 0, 0);
  // fetch_model() takes references, which stay valid because this frame owns the request, hub,
  // timing and slot and waits for it to finish.
  auto model = co_await fetch_model(download, app, request, hub, timing, slot->cancel());
  if (!model) {
    // The flag decides the status, not the error text: a network error that arrives after the user
    // cancelled is reported as "cancelled". The slot is still held here, so no other download can
    // report in between.
    report_failure(download, app, request.filename, slot->cancel()->load(), model.error());
  }
  co_return model;
}

asio::awaitable<core::CommandAnswer> hf_download_gguf(core::CommandContext& context,
                                                      nlohmann::json args) {
  auto request = download_arguments(args);
  if (!request) {
    co_return fail(request.error());
  }
  // `context` is held by reference across the whole download and must outlive this coroutine. The
  // timing is left at its defaults.
  const auto model =
      co_await download_hf_gguf(context.hf_download, context.state, std::move(*request), hf_hub());
  if (!model) {
    co_return fail(model.error());
  }
  co_return engine::model_file_json(*model);
}

}  // namespace vellumo::catalog

#pragma GCC diagnostic pop
