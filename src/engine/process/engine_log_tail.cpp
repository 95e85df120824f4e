/*
 * Reads the end of an engine log and reduces it to a bounded number of UTF-8 lines.
 * get_engine_log_tail is the command's entry: it parses the line count, copies the backend mode,
 * picks that mode's log path and hands both to read_engine_log_tail. The first step that fails
 * ends the command with its own text.
 */
#include "engine/process/engine_log_tail.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json_strict.h"
#include "base/utf8.h"
#include "core/runtime_state.h"
#include "engine/process/engine_log_path.h"
#include "engines/brambledex_log_path.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFewestLines = 20;
constexpr std::uint64_t kMostLines = 1000;

// Reads errno at the moment of the call, so it belongs directly after the failed stream operation.
std::string os_error() { return std::generic_category().message(errno); }

// The last `count` lines of `text`, a "\r" ending each line removed.
std::string last_lines(std::string_view text, std::uint64_t count) {
  std::vector<std::string_view> lines;
  // A final line feed adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", ""
  // and "b".
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  // The minimum keeps the unsigned subtraction from wrapping: 30 lines with a count of 20 start at
  // index 10, 5 lines start at 0.
  const auto first = lines.size() - std::min<std::size_t>(lines.size(), count);
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) {
      joined.push_back('\n');
    }
    joined.append(lines[i]);
  }
  return joined;
}

// The log file of the backend mode: the BrambleDex runner's or llama-server's.
Result<fs::path> engine_log_for(const core::ConfiguredMode& mode) {
  if (mode == core::BackendMode::brambledex) {
    return engines::brambledex_log_path();
  }
  return engine_log_path();
}

}  // namespace

Result<std::string> read_engine_log_tail(const fs::path& path, std::uint64_t lines) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return std::string();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return fail("Cannot open llama-server log: " + os_error());
  }
  if (!file.seekg(0, std::ios::end)) {
    return fail("Cannot inspect llama-server log: " + os_error());
  }
  const auto length = static_cast<std::uint64_t>(file.tellg());
  // A log of 300000 bytes gives a window of 262144 and a read from offset 37856; a shorter log is
  // read from its start.
  const std::uint64_t window = std::min(length, kEngineLogTailWindow);
  if (length != 0 && !file.seekg(static_cast<std::streamoff>(length - window))) {
    return fail("Cannot seek llama-server log: " + os_error());
  }
  std::string bytes(window, '\0');
  // The length was measured earlier: bytes appended since are left out, and a file cut shorter
  // since makes this read fail.
  if (!file.read(bytes.data(), static_cast<std::streamsize>(window))) {
    return fail("Cannot read llama-server log: " + os_error());
  }
  std::string text = lossy_utf8(bytes);
  std::string_view whole = text;
  // The window may begin inside a line or even inside a character, and dropping up to the first
  // line feed removes both remains. A window without any line feed is kept whole.
  if (length > kEngineLogTailWindow) {
    if (const auto feed = whole.find('\n'); feed != std::string_view::npos) {
      whole.remove_prefix(feed + 1);
    }
  }
  return last_lines(whole, std::clamp(lines, kFewestLines, kMostLines));
}

core::CommandAnswer get_engine_log_tail(core::RuntimeState& state, const nlohmann::json& args) {
  const auto lines =
      core::command_argument(args, "get_engine_log_tail", "lines", json_as<std::uint64_t>);
  if (!lines) {
    return fail(lines.error());
  }
  const auto mode =
      state.backend_config.read([](const core::BackendConfig& config) { return config.mode; });
  if (!mode) {
    return fail(mode.error());
  }
  const auto path = engine_log_for(*mode);
  if (!path) {
    return fail(path.error());
  }
  auto tail = read_engine_log_tail(*path, *lines);
  if (!tail) {
    return fail(tail.error());
  }
  return nlohmann::ordered_json(std::move(*tail));
}

}  // namespace vellumo::engine
