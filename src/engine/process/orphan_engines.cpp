#include "engine/process/orphan_engines.h"

#include <charconv>

#include "base/utf8.h"
#include "engine/process/engine_file_names.h"
#include "engine/process/orphan_scan.h"
#include "engine/process/runtime_dir.h"

namespace vellumo::engine {

namespace {

constexpr std::string_view kStopped = "STOPPED:";
constexpr std::string_view kError = "ERROR:";

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return pid;
}

}  // namespace

OrphanCleanup parse_orphan_cleanup_output(std::string_view output) {
  const std::string text = lossy_utf8(output);
  std::vector<std::uint32_t> stopped;
  std::optional<std::string> failure;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = trim_unicode_whitespace(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.starts_with(kStopped)) {
      if (const auto pid = parse_pid(line.substr(kStopped.size()))) {
        stopped.push_back(*pid);
      }
    } else if (line.starts_with(kError) && !failure) {
      failure = "Orphan cleanup incomplete: " + std::string(line);
    }
  }
  if (failure) {
    return std::unexpected(OrphanCleanupFailure{.text = *failure, .stopped = std::move(stopped)});
  }
  return stopped;
}

OrphanCleanup reclaim_orphan_engines(const std::filesystem::path& staged_moktal_models_dir) {
  const auto runtime = runtime_dir();
  if (!runtime) {
    return std::unexpected(OrphanCleanupFailure{.text = kOrphanScanUnavailable});
  }
  auto output = run_orphan_scan({.managed_engine = *runtime / engine_file_names().server,
                                 .staged_moktal_dir = staged_moktal_models_dir});
  if (!output) {
    return std::unexpected(OrphanCleanupFailure{.text = output.error()});
  }
  return parse_orphan_cleanup_output(*output);
}

}  // namespace vellumo::engine
