#include "catalog/huggingface/hf_download_file.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <system_error>
#include <utility>

#include "base/blocking_call.h"
#include "base/http_client/http_status_text.h"
#include "base/saturating.h"
#include "catalog/huggingface/hf_download_path.h"
#include "catalog/huggingface/hf_download_progress.h"
#include "catalog/huggingface/hf_partial_file.h"
#include "catalog/huggingface/hf_request.h"
#include "chat/forwarding/upstream_reader.h"
#include "engine/model_files/gguf_model_check.h"
#include "platform/files/durable_file.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::catalog {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using SteadyClock = std::chrono::steady_clock;
using HeadResult = Result<HttpResponseHead>;
using ChunkResult = Result<std::optional<std::string>>;

// The arriving bytes are written in batches of at least this size (and whenever the network
// falls quiet, and at the end of each attempt), so that the hand-over to the blocking pool is
// rare next to the bytes it moves.
constexpr std::size_t kWriteBatchBytes = 4 * 1024 * 1024;

// Runs a file step on the blocking pool; "background task failed" when the pool job itself
// fails. Cancellation (the application's quit) goes on unwinding.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> on_pool(asio::any_io_executor blocking, Work work) {
  try {
    co_return co_await run_blocking(std::move(blocking), std::move(work));
  } catch (const boost::system::system_error&) {
    throw;
  } catch (const std::exception&) {
    co_return fail("background task failed");
  }
}

// The GET of a file: no overall time-out, since a model takes as long as it takes; the
// connect time-out and the stall watch bound it. Redirects to the Hub's file host are followed.
HttpRequest file_request(const HfHub& hub, std::string url) {
  HttpRequest request = hf_get_request(hub, std::move(url), std::nullopt);
  request.follow_redirects = true;
  return request;
}

// The head of a response as a task of its own awaits it, so that the wait for it can race timers
// without aborting the stream (cancelling an HttpStream await aborts its transfer). Used on one
// io thread: the task and the waiter share it without a lock.
struct HeadWait {
  explicit HeadWait(const asio::any_io_executor& executor)
      : wake(executor, SteadyClock::time_point::max()) {}

  std::optional<HeadResult> head;  // set once, when the head (or the failure) has arrived
  asio::steady_timer wake;         // its wait is cancelled when `head` is set
};

asio::awaitable<void> forward_head(std::shared_ptr<HttpStream> stream,
                                   std::shared_ptr<HeadWait> wait) {
  wait->head = co_await stream->headers();
  wait->wake.cancel();
}

bool is_complete_gguf(const fs::path& path, std::uint64_t size) {
  std::error_code error;
  const auto present = fs::file_size(path, error);
  return !error && present == size && engine::check_gguf_magic(path).has_value();
}

// The bytes of a partial file that an attempt keeps: 0 without one (or when its size cannot be
// read), and after deleting one larger than the published size.
Result<std::uint64_t> kept_bytes(const fs::path& partial, std::uint64_t size) {
  std::error_code error;
  const auto present = fs::file_size(partial, error);
  if (error) {
    return 0;
  }
  if (present <= size) {
    return present;
  }
  if (!fs::remove(partial, error) && error) {
    return fail(error.message());
  }
  return 0;
}

Result<void> remove_file(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) {
    return fail(error.message());
  }
  return {};
}

// An open response: the stream (shared with the task that forwarded its head) and its head.
struct OpenedResponse {
  std::shared_ptr<HttpStream> stream;
  HttpResponseHead head;
};

// One attempt's values and steps, used by one coroutine.
class FileAttempt {
 public:
  FileAttempt(const HfDownloadJob& job, const core::HfGgufFile& file, std::uint64_t completed,
              fs::path target)
      : job_(job),
        file_(file),
        completed_(completed),
        target_(std::move(target)),
        partial_(partial_path_of(target_)) {}

  asio::awaitable<Result<fs::path>> run() {
    if (is_complete_gguf(target_, file_.size_bytes)) {
      report(hf_status::kDownload, file_.size_bytes);
      co_return target_;
    }
    if (!target_.has_parent_path()) {
      co_return fail("Invalid GGUF folder");
    }
    if (auto made = co_await on_pool(job_.app.blocking, [&] { return make_folder(); }); !made) {
      co_return fail(made.error());
    }
    const auto kept =
        co_await on_pool(job_.app.blocking, [&] { return kept_bytes(partial_, file_.size_bytes); });
    if (!kept) {
      co_return fail(kept.error());
    }
    auto url = hf_file_url(job_.hub, job_.repo, job_.revision, file_.path);
    if (!url) {
      co_return fail(url.error());
    }
    HttpRequest request = with_hf_token(file_request(job_.hub, std::move(*url)), job_.token);
    std::uint64_t offset = *kept;
    if (offset == file_.size_bytes) {
      if (engine::check_gguf_magic(partial_)) {
        co_return co_await finish_kept_file();
      }
      offset = 0;
    }
    if (offset > 0) {
      request.headers.push_back({"Range", fmt::format("bytes={}-", offset)});
    }
    report(hf_status::kConnecting, offset);
    auto opened = co_await open_response(std::move(request), offset);
    if (!opened) {
      co_return fail(opened.error());
    }
    co_return co_await receive_and_finish(*opened, offset);
  }

 private:
  void report(std::string_view status, std::uint64_t current) const {
    emit_hf_download_progress(job_.download, job_.app, status, file_.path,
                              saturating_add(completed_, current), job_.total_bytes);
  }

  Result<void> make_folder() const {
    std::error_code error;
    fs::create_directories(target_.parent_path(), error);
    if (error) {
      return fail("Cannot create model folder: " + error.message());
    }
    return {};
  }

  // A partial file that was complete already: checked against the published digest, then moved
  // into place, with no request and no report.
  asio::awaitable<Result<fs::path>> finish_kept_file() {
    if (file_.sha256) {
      auto digest = co_await on_pool(job_.app.blocking, [&] { return hash_file_sha256(partial_); });
      if (!digest) {
        co_return fail(digest.error());
      }
      if (auto checked = co_await check_digest(*digest); !checked) {
        co_return fail(checked.error());
      }
    }
    if (auto moved = co_await move_into_place(); !moved) {
      co_return fail(moved.error());
    }
    co_return target_;
  }

  // The complete partial file over the target in one durable replace: the target's name holds
  // nothing or a whole file, also after a crash. Error: the system's text.
  asio::awaitable<Result<void>> move_into_place() {
    co_return co_await on_pool(job_.app.blocking,
                               [&] { return platform::replace_file_durably(partial_, target_); });
  }

  // A digest that differs from the published one removes the partial file: its bytes are wrong
  // somewhere, and resuming from them could never succeed.
  asio::awaitable<Result<void>> check_digest(const std::optional<std::string>& digest) {
    if (!file_.sha256 || !digest || *digest == *file_.sha256) {
      co_return Result<void>{};
    }
    (void)co_await on_pool(job_.app.blocking, [&] { return remove_file(partial_); });
    co_return fail(sha256_mismatch_text(file_.path));
  }

  // Sends the request and waits for its head, reporting "connecting" every repeat (the first at
  // once) and looking at the cancel flag each time.
  asio::awaitable<Result<OpenedResponse>> open_response(HttpRequest request, std::uint64_t offset) {
    auto started = co_await job_.http.stream(std::move(request));
    if (!started) {
      co_return fail(connection_failed(started.error()));
    }
    auto stream = std::make_shared<HttpStream>(std::move(*started));
    const auto executor = co_await asio::this_coro::executor;
    auto wait = std::make_shared<HeadWait>(executor);
    asio::co_spawn(executor, forward_head(stream, wait), asio::detached);
    auto head = co_await wait_for_head(*wait, offset);
    if (!head) {
      stream->canceller()();
      co_return fail(head.error());
    }
    co_return OpenedResponse{std::move(stream), std::move(*head)};
  }

  asio::awaitable<HeadResult> wait_for_head(HeadWait& wait, std::uint64_t offset) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer deadline(executor, job_.timing.head_wait);
    asio::steady_timer tick(executor);
    for (;;) {
      if (wait.head) {
        if (!*wait.head) {
          co_return fail(connection_failed(wait.head->error()));
        }
        co_return std::move(**wait.head);
      }
      if (job_.cancelled()) {
        co_return download_cancelled();
      }
      report(hf_status::kConnecting, offset);
      tick.expires_after(job_.timing.connecting_repeat);
      auto woke = co_await (wait.wake.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                            tick.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                            deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (woke.index() == 2 && !wait.head) {
        co_return fail("Download connection timed out after 45 seconds");
      }
    }
  }

  std::string connection_failed(std::string_view error) const {
    return fmt::format("Download {} connection failed: {}", file_.path, error);
  }

  // The status check: whether the body continues the kept bytes (206 from `offset`) or is the
  // whole file (200).
  Result<bool> continues_kept_bytes(const HttpResponseHead& head, std::uint64_t offset) const {
    if (head.status == 200) {
      return false;
    }
    if (head.status == 206) {
      const auto range = head.header("content-range");
      if (!range || !range->starts_with(fmt::format("bytes {}-", offset))) {
        return fail("Unexpected resume response; retry download");
      }
      return true;
    }
    return fail(fmt::format("Download {}: HTTP {} (check repo access/token)", file_.path,
                            http_status_text(head.status)));
  }

  asio::awaitable<Result<fs::path>> receive_and_finish(OpenedResponse& opened,
                                                       std::uint64_t offset) {
    const auto continues = continues_kept_bytes(opened.head, offset);
    if (!continues) {
      co_return fail(continues.error());
    }
    const bool hashed = file_.sha256.has_value();
    auto partial = co_await on_pool(
        job_.app.blocking, [&] { return HfPartialFile::open(partial_, *continues, hashed); });
    if (!partial) {
      co_return fail(partial.error());
    }
    auto received = co_await receive(opened.stream, **partial, *continues ? offset : 0);
    if (!received) {
      co_return fail(received.error());
    }
    auto digest = co_await on_pool(job_.app.blocking, [&] { return (*partial)->finish(); });
    if (!digest) {
      co_return fail(digest.error());
    }
    if (job_.cancelled()) {
      co_return download_cancelled();
    }
    if (auto checked = check_finished(*received); !checked) {
      co_return fail(checked.error());
    }
    if (auto checked = co_await check_digest(*digest); !checked) {
      co_return fail(checked.error());
    }
    if (auto moved = co_await move_into_place(); !moved) {
      co_return fail("Cannot finalize download: " + moved.error());
    }
    report(hf_status::kDownload, *received);
    co_return target_;
  }

  Result<void> check_finished(std::uint64_t current) const {
    if (current != file_.size_bytes) {
      return fail(fmt::format("Incomplete download {}: {} / {} bytes. Retry to resume.", file_.path,
                              current, file_.size_bytes));
    }
    return engine::check_gguf_magic(partial_);
  }

  // Receives the body into `partial`, `current` bytes of the file being present before it;
  // answers the bytes present at its end. Every way out writes the bytes received first, so
  // that the partial file holds all that arrived.
  asio::awaitable<Result<std::uint64_t>> receive(std::shared_ptr<HttpStream> stream,
                                                 HfPartialFile& partial, std::uint64_t current) {
    const auto executor = co_await asio::this_coro::executor;
    chat::UpstreamReader reader(executor, [stream] { return stream->next_chunk(); });
    asio::steady_timer quiet(executor);
    std::string batch;
    report(hf_status::kDownload, current);
    auto last_data = SteadyClock::now();
    auto last_report = last_data;
    for (;;) {
      auto next = co_await next_chunk_or_quiet(reader, quiet);
      const auto now = SteadyClock::now();
      std::optional<std::string> failure;
      if (!next) {
        // The network is quiet: what arrived goes to the disk now, not at the next batch.
        if (auto written = co_await write_batch(partial, batch); !written) {
          co_return fail(written.error());
        }
        failure = quiet_check(now, last_data, last_report, current);
      } else if (ChunkResult& chunk = *next; !chunk) {
        failure = fmt::format("Network download interrupted: {}. Retry to resume.", chunk.error());
      } else if (!*chunk) {
        break;
      } else {
        last_data = now;
        failure = take_chunk(std::move(**chunk), batch, current);
        if (!failure && now - last_report >= job_.timing.download_report_spacing) {
          report(hf_status::kDownload, current);
          last_report = now;
        }
      }
      if (failure || batch.size() >= kWriteBatchBytes) {
        if (auto written = co_await write_batch(partial, batch); !written) {
          co_return fail(written.error());
        }
      }
      if (failure) {
        co_return fail(std::move(*failure));
      }
    }
    if (auto written = co_await write_batch(partial, batch); !written) {
      co_return fail(written.error());
    }
    co_return current;
  }

  // The next chunk, at once when the reader has one ready (the common case while the network
  // delivers, which then costs no timer); none when the quiet check comes first.
  asio::awaitable<std::optional<ChunkResult>> next_chunk_or_quiet(chat::UpstreamReader& reader,
                                                                  asio::steady_timer& quiet) {
    if (auto ready = reader.try_next()) {
      co_return std::move(ready);
    }
    quiet.expires_after(job_.timing.quiet_check);
    co_return co_await reader.next_before(quiet);
  }

  // What a quiet check finds: a cancel, a stall, or nothing (after a "waiting" report when the
  // silence has lasted).
  std::optional<std::string> quiet_check(SteadyClock::time_point now,
                                         SteadyClock::time_point last_data,
                                         SteadyClock::time_point& last_report,
                                         std::uint64_t current) const {
    if (job_.cancelled()) {
      return std::string(kHfDownloadCancelled);
    }
    if (now - last_data >= job_.timing.stall_limit) {
      return "Download stalled: no network data for 45 seconds. Retry will resume.";
    }
    if (now - last_report >= job_.timing.waiting_report_spacing) {
      report(hf_status::kWaiting, current);
      last_report = now;
    }
    return std::nullopt;
  }

  // Adds an arrived chunk to the batch; a cancel drops it unwritten, and a chunk that carries
  // the file past its published size is written and then ends the attempt.
  std::optional<std::string> take_chunk(std::string chunk, std::string& batch,
                                        std::uint64_t& current) const {
    if (job_.cancelled()) {
      return std::string(kHfDownloadCancelled);
    }
    current = saturating_add(current, chunk.size());
    if (batch.empty()) {
      batch = std::move(chunk);
    } else {
      batch += chunk;
    }
    if (current > file_.size_bytes) {
      return std::string("Received more bytes than published file size");
    }
    return std::nullopt;
  }

  // Writes the batch and hashes it side by side on the blocking pool; empties it.
  asio::awaitable<Result<void>> write_batch(HfPartialFile& partial, std::string& batch) {
    if (batch.empty()) {
      co_return Result<void>{};
    }
    auto [written, hashed] =
        co_await (on_pool(job_.app.blocking, [&] { return partial.append(batch); }) &&
                  on_pool(job_.app.blocking, [&] {
                    partial.hash(batch);
                    return Result<void>{};
                  }));
    batch.clear();
    co_return written ? hashed : written;
  }

  const HfDownloadJob& job_;
  const core::HfGgufFile& file_;
  const std::uint64_t completed_;
  const fs::path target_;
  const fs::path partial_;
};

}  // namespace

asio::awaitable<Result<fs::path>> download_gguf_file(const HfDownloadJob& job,
                                                     const core::HfGgufFile& file,
                                                     std::uint64_t completed) {
  auto target = validate_download_folder(job.folder, job.repo, job.revision, file.path);
  if (!target) {
    co_return fail(target.error());
  }
  FileAttempt attempt(job, file, completed, std::move(*target));
  co_return co_await attempt.run();
}

bool is_retryable_download_error(std::string_view error) {
  static constexpr std::array<std::string_view, 11> kRetryable = {"connection failed",
                                                                  "connection timed out",
                                                                  "Network download interrupted",
                                                                  "Download stalled",
                                                                  "Incomplete download",
                                                                  "HTTP 408",
                                                                  "HTTP 429",
                                                                  "HTTP 500",
                                                                  "HTTP 502",
                                                                  "HTTP 503",
                                                                  "HTTP 504"};
  for (const std::string_view marker : kRetryable) {
    if (error.find(marker) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace vellumo::catalog

#pragma GCC diagnostic pop
