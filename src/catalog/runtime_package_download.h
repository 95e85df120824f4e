#pragma once
// One llama.cpp package of an install: streamed to a temporary file with progress, checked
// against the SHA-256 digest its release publishes, then unpacked.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "catalog/runtime_release_source.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::catalog {

struct RuntimePackageTask {
  std::string url;                 // the asset's "browser_download_url"
  std::string sha256;              // the 64 lower-case hex digits the package must hash to
  std::filesystem::path archive;   // the temporary file the package is saved in
  std::filesystem::path target;    // the folder it unpacks into
  std::string label;               // the package's name in progress details
  std::uint8_t start_percent = 0;  // reported when the download begins
  std::uint8_t end_percent = 0;    // reported when it is complete, and while unpacking
};

// The "Downloading runtime" percent after `done` bytes: start + min(done * span / total, span)
// with span = end - start (0 when end is below start), the product saturating, the sum at most
// 255; start while no total greater than 0 is known.
std::uint8_t runtime_download_percent(std::uint64_t done, std::optional<std::uint64_t> total,
                                      std::uint8_t start, std::uint8_t end);

// "{label}: {done} / {total} MB", or "{label}: {done} MB" without a total greater than 0; MiB
// with one decimal.
std::string runtime_download_detail(std::string_view label, std::uint64_t done,
                                    std::optional<std::uint64_t> total);

// GETs task.url with only the User-Agent "Vellumo/0.2.4", `timeout` bounding the whole exchange
// and its redirects (each address checked with check_runtime_package_url), streams the body to
// task.archive (an older file there is deleted first) while hashing it, and reports
// "runtime-progress" "Downloading runtime" whenever the whole percent changes. A package whose
// digest differs is not unpacked. Then "Extracting runtime" at the end percent, the package
// unpacked into task.target (extract_runtime_package, at most `max_unpacked_bytes`) and the
// archive deleted. Answers the bytes unpacked.
// Errors: "Runtime download refused: {why}", "Runtime download failed: {error}" (no answer
// head), "Runtime download returned an error: {status error}" (400 to 599), "Cannot create
// runtime download file: {error}", "Runtime download interrupted: {error}", "Cannot save runtime
// package: {error}", "Cannot finalize runtime package: {error}", "{label} does not match the
// SHA-256 digest of its release; nothing was installed.", and those of extract_runtime_package.
// Runs on the async run time; file work goes to the state's blocking pool. A cancelled
// coroutine stops the transfer (its await answers "request cancelled" or throws).
boost::asio::awaitable<Result<std::uint64_t>> download_runtime_package(
    std::shared_ptr<core::RuntimeState> state, RuntimePackageTask task,
    RuntimeReleaseSource source, std::uint64_t max_unpacked_bytes,
    std::chrono::milliseconds timeout);

}  // namespace vellumo::catalog
