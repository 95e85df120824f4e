#include "engine/progress/engine_log_follower.h"

#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "core/settings/path_text.h"
#include "engine/progress/llama_server_log_lines.h"
#include "engine/progress/moktal_log_lines.h"
#include "engine/progress/native_progress_lines.h"

namespace vellumo::engine {

namespace {

constexpr std::size_t kMaxReadBytes = 65'536;
constexpr std::size_t kMaxPendingBytes = 66'000;

// What one call sees of the log: its length, and the bytes from the offset on (none when the
// log is shorter than the offset).
struct LogWindow {
  std::uint64_t length = 0;
  std::string bytes;
};

std::string io_error(const char* step, const std::filesystem::path& path) {
  const int code = errno;
  return std::string("Cannot ") + step + " engine log " + core::path_to_utf8_lossy(path) + ": " +
         (code != 0 ? std::generic_category().message(code) : std::string("unknown error"));
}

Result<LogWindow> read_log_window(const std::filesystem::path& path, std::uint64_t offset) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    return fail(io_error("open", path));
  }
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (!in || end < 0) {
    return fail(io_error("measure", path));
  }
  LogWindow window{.length = static_cast<std::uint64_t>(end)};
  if (window.length < offset) {
    return window;
  }
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) {
    return fail(io_error("seek", path));
  }
  window.bytes.resize(kMaxReadBytes);
  in.read(window.bytes.data(), static_cast<std::streamsize>(window.bytes.size()));
  if (in.bad()) {
    return fail(io_error("read", path));
  }
  window.bytes.resize(static_cast<std::size_t>(in.gcount()));
  return window;
}

bool apply_line(EngineLogFollower& follower, std::string_view line) {
  switch (follower.mode) {
    case EngineLogMode::llama_server_lines:
      return apply_llama_server_line(follower, line);
    case EngineLogMode::moktal_text_lines:
      return apply_moktal_line(follower, line);
    case EngineLogMode::native_json_lines:
      return apply_native_json_line(follower, line);
  }
  return false;
}

// Applies the complete lines at the front of `pending` until one finishes the follower, then
// drops what was applied. Answers whether any line changed the record.
bool apply_complete_lines(EngineLogFollower& follower) {
  bool changed = false;
  std::size_t applied = 0;
  while (!follower.finished) {
    const auto line_end = follower.pending.find('\n', applied);
    if (line_end == std::string::npos) {
      break;
    }
    // A copy: applying may not look into `pending` while it is being consumed.
    const std::string line =
        lossy_utf8(std::string_view(follower.pending).substr(applied, line_end - applied));
    applied = line_end + 1;
    changed = apply_line(follower, line) || changed;
  }
  follower.pending.erase(0, applied);
  if (follower.finished || follower.pending.size() > kMaxPendingBytes) {
    follower.pending.clear();
  }
  return changed;
}

}  // namespace

EngineLogFollower follow_engine_log_from(std::filesystem::path log_path, EngineLogMode mode,
                                         std::uint64_t offset) {
  EngineLogFollower follower;
  follower.log_path = std::move(log_path);
  follower.offset = offset;
  follower.mode = mode;
  return follower;
}

Result<EngineLogFollower> follow_engine_log_from_end(std::filesystem::path log_path,
                                                     EngineLogMode mode) {
  std::error_code error;
  const auto length = std::filesystem::file_size(log_path, error);
  if (error) {
    return fail("Cannot read the length of " + core::path_to_utf8_lossy(log_path) + ": " +
                error.message());
  }
  return follow_engine_log_from(std::move(log_path), mode, length);
}

Result<bool> parse_engine_live_metrics(EngineLogFollower& follower) {
  if (follower.finished) {
    return false;
  }
  auto window = read_log_window(follower.log_path, follower.offset);
  if (!window) {
    return fail(std::move(window.error()));
  }
  if (window->length < follower.offset) {
    follower.finished = true;
    follower.pending.clear();
    return false;
  }
  if (window->bytes.empty()) {
    return false;
  }
  follower.offset += window->bytes.size();
  follower.pending += window->bytes;
  return apply_complete_lines(follower);
}

}  // namespace vellumo::engine
