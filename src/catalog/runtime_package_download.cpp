/*
 * Fetches one package over HTTP, saves and hashes it chunk by chunk, and unpacks it only when the
 * digest matches. Control passes from download_runtime_package() to open_package(), which follows
 * redirects, then to save_body(), which feeds a PackageFile and reports progress, and last to the
 * extraction. The coroutine awaits each piece of file work on the blocking pool before it goes on,
 * so chunks are written and hashed in the order they arrive.
 */
#include "catalog/runtime_package_download.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "base/blocking_call.h"
#include "base/hashing.h"
#include "base/saturating.h"
#include "catalog/runtime_package_extract.h"
#include "catalog/runtime_release_list.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"

namespace vellumo::catalog {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counts redirects, not requests: hops 0 to 10 in open_package() allow up to 11 requests.
constexpr int kMaxRedirects = 10;

// Reads errno, so it has to be called right after the failing stream operation, before another
// call can overwrite the value.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// The temporary package file, written on the blocking pool one chunk at a time while its bytes
// are hashed. Used by one coroutine, one call at a time.
class PackageFile {
 public:
  Result<void> create(const fs::path& path) {
    std::error_code ignored;
    // A failed removal is not reported here: the open below either truncates the file that is left
    // or fails with its own error.
    fs::remove(path, ignored);
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) {
      return fail("Cannot create runtime download file: " + errno_text());
    }
    return {};
  }

  Result<void> write(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) {
      return fail("Cannot save runtime package: " + errno_text());
    }
    // Hashed only once the stream has accepted the bytes, so a failed write never enters the
    // digest.
    hash_.update(bytes);
    return {};
  }

  // The hex SHA-256 of everything written, once the file is flushed and closed.
  Result<std::string> finish() {
    // The stream buffers, so a full disk may show only at this point. A failed flush or close
    // leaves the stream in a failed state, which the one check below covers.
    out_.flush();
    out_.close();
    if (!out_) {
      return fail("Cannot finalize runtime package: " + errno_text());
    }
    return to_hex(hash_.finish());
  }

 private:
  std::ofstream out_;
  Sha256Stream hash_;
};

// Any other 3xx status, such as 304, is not followed; open_package() returns it as the final
// answer.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A relative location is resolved against the address just asked: "c.zip" received from the path
// "/a/b.zip" leads to "/a/c.zip".
Result<std::string> redirect_target(std::string_view from, std::string_view location) {
  const auto base = boost::urls::parse_absolute_uri(from);
  const auto reference = boost::urls::parse_uri_reference(location);
  boost::urls::url target;
  if (!base || !reference || !boost::urls::resolve(*base, *reference, target)) {
    return fail("Runtime download failed: unusable redirect address");
  }
  return std::string(target.buffer());
}

// None when the header is missing, does not start with a digit or overflows 64 bits. The length
// serves the progress report only; whether the package is complete is decided by its digest.
std::optional<std::uint64_t> content_length(const HttpResponseHead& head) {
  const auto text = head.header("Content-Length");
  std::uint64_t length = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), length).ec != std::errc{}) {
    return std::nullopt;
  }
  return length;
}

// The stream stays with the head that was read from it, because save_body() reads the body from
// that same stream.
struct OpenedPackage {
  HttpStream stream;
  HttpResponseHead head;
};

// The package's answer after any redirects, every address checked before it is asked.
boost::asio::awaitable<Result<OpenedPackage>> open_package(HttpClient& http, std::string url,
                                                           const RuntimeReleaseSource& source,
                                                           Clock::time_point deadline) {
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (auto allowed = check_runtime_package_url(url, source); !allowed) {
      co_return fail("Runtime download refused: " + allowed.error());
    }
    // Each hop gets what is left of the one deadline: with a limit of 60 s, a first hop that took
    // 45 s leaves 15 s for the next. Past the deadline the difference is zero or negative, and the
    // lower bound of 1 ms keeps the request's limit positive.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto stream = co_await http.stream(runtime_request(url, std::max(left, std::chrono::milliseconds{1})));
    if (!stream) {
      co_return fail("Runtime download failed: " + stream.error());
    }
    auto head = co_await stream->headers();
    if (!head) {
      co_return fail("Runtime download failed: " + head.error());
    }
    const auto location = head->header("Location");
    // A redirect status without a Location gives nothing to follow, so it is handed back like an
    // ordinary answer.
    if (!is_redirect(head->status) || !location) {
      co_return OpenedPackage{std::move(*stream), std::move(*head)};
    }
    auto next = redirect_target(url, *location);
    if (!next) {
      co_return fail(next.error());
    }
    url = std::move(*next);
  }
  co_return fail("Runtime download failed: more than 10 redirects");
}

// Streams the body into `file`, reporting progress; answers the hex digest of what was saved.
boost::asio::awaitable<Result<std::string>> save_body(core::RuntimeState& state,
                                                      OpenedPackage& package,
                                                      const RuntimePackageTask& task) {
  // On the heap: a frame holding the stream whole trips GCC 12's false mismatched-new-delete
  // warning on Asio's frame allocation.
  const auto file = std::make_unique<PackageFile>();
  if (auto created = co_await run_blocking(state.blocking, [&] { return file->create(task.archive); });
      !created) {
    co_return fail(created.error());
  }
  const std::optional<std::uint64_t> total = content_length(package.head);
  std::uint64_t done = 0;
  // One below the start, so the first chunk is reported even when its percent equals the start. It
  // is an int because a start of 0 gives -1.
  int last_percent = static_cast<int>(task.start_percent) - 1;
  for (;;) {
    auto chunk = co_await package.stream.next_chunk();
    if (!chunk) {
      co_return fail("Runtime download interrupted: " + chunk.error());
    }
    // A chunk result that succeeded but holds no value marks the end of the body.
    if (!*chunk) {
      break;
    }
    const std::string& bytes = **chunk;
    if (auto written = co_await run_blocking(state.blocking, [&] { return file->write(bytes); });
        !written) {
      co_return fail(written.error());
    }
    done = saturating_add(done, bytes.size());
    const std::uint8_t percent =
        runtime_download_percent(done, total, task.start_percent, task.end_percent);
    // Limits the events to one per whole percent however small the chunks are. Without a known
    // total the percent stays at the start, so a single event is sent.
    if (percent != last_percent) {
      core::emit_runtime_progress(state, "Downloading runtime", percent,
                                  runtime_download_detail(task.label, done, total));
      last_percent = percent;
    }
  }
  co_return co_await run_blocking(state.blocking, [&] { return file->finish(); });
}

}  // namespace

std::uint8_t runtime_download_percent(std::uint64_t done, std::optional<std::uint64_t> total,
                                      std::uint8_t start, std::uint8_t end) {
  if (!total || *total == 0) {
    return start;
  }
  // The test keeps an end below the start from giving a negative difference, which would become a
  // huge unsigned span.
  const std::uint64_t span = end > start ? end - start : 0;
  // For the range 10 to 48 with 50 of 200 bytes done, the span is 38 and 50 * 38 / 200 gives 9, so
  // 19 is reported. A body longer than announced is held at the full span.
  const std::uint64_t step = std::min(saturating_multiply(done, span) / *total, span);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(start + step, 255));
}

std::string runtime_download_detail(std::string_view label, std::uint64_t done,
                                    std::optional<std::uint64_t> total) {
  const auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
  if (total && *total > 0) {
    return fmt::format("{}: {:.1f} / {:.1f} MB", label, mib(done), mib(*total));
  }
  return fmt::format("{}: {:.1f} MB", label, mib(done));
}

// The state pointer and the task are taken by value, so the coroutine frame owns them while it is
// suspended.
boost::asio::awaitable<Result<std::uint64_t>> download_runtime_package(
    std::shared_ptr<core::RuntimeState> state, RuntimePackageTask task,
    RuntimeReleaseSource source, std::uint64_t max_unpacked_bytes,
    std::chrono::milliseconds timeout) {
  auto package = co_await open_package(*state->http, task.url, source, Clock::now() + timeout);
  if (!package) {
    co_return fail(package.error());
  }
  // Checked before the body is read, so an error page is never written to the package file.
  if (package->head.status >= 400 && package->head.status <= 599) {
    co_return fail("Runtime download returned an error: " + http_status_error(package->head));
  }
  auto digest = co_await save_body(*state, *package, task);
  if (!digest) {
    co_return fail(digest.error());
  }
  // The comparison is exact text, so letter case counts. A return here or earlier skips the
  // removal below; create() deletes a file left at the same path when the next download starts.
  if (*digest != task.sha256) {
    co_return fail(task.label + " does not match the SHA-256 digest of its release; nothing was installed.");
  }
  core::emit_runtime_progress(*state, "Extracting runtime", task.end_percent,
                              "Extracting " + task.label + "\u2026");
  // The archive is removed whether or not unpacking succeeded, and a failed removal is ignored, so
  // the caller gets the extraction's own result. The extraction has released its reader by then,
  // so the file is no longer held open.
  co_return co_await run_blocking(state->blocking, [&]() -> Result<std::uint64_t> {
    auto unpacked = extract_runtime_package(task.archive, task.target, max_unpacked_bytes);
    std::error_code ignored;
    fs::remove(task.archive, ignored);
    return unpacked;
  });
}

}  // namespace vellumo::catalog
