#include "engines/brambledex_log_phase.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fstream>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_input.h"
#include "base/utf8.h"
#include "base/utf8_prefix.h"
#include "engines/brambledex_log_path.h"

namespace vellumo::engines {

namespace {

constexpr std::streamoff kLogWindowBytes = 8192;
constexpr std::size_t kDetailChars = 500;

// The log's final kLogWindowBytes bytes (all of a shorter log); none when any step fails.
std::optional<std::string> read_log_window() {
  const auto path = brambledex_log_path();
  if (!path) {
    return std::nullopt;
  }
  std::ifstream in(*path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) {
    return std::nullopt;
  }
  const std::streamoff start = size > kLogWindowBytes ? size - kLogWindowBytes : 0;
  std::string window(static_cast<std::size_t>(size - start), '\0');
  in.seekg(start);
  in.read(window.data(), static_cast<std::streamsize>(window.size()));
  if (!in) {
    return std::nullopt;
  }
  return window;
}

// The line's phase and detail, when it is a JSON object with both as strings.
std::optional<BrambleDexLogPhase> progress_line(std::string_view line) {
  const auto parsed = parse_json_input(line);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  const auto phase = parsed->find("phase");
  const auto detail = parsed->find("detail");
  if (phase == parsed->end() || !phase->is_string() || detail == parsed->end() ||
      !detail->is_string()) {
    return std::nullopt;
  }
  return BrambleDexLogPhase{
      .phase = phase->get<std::string>(),
      .detail = std::string(first_utf8_chars(detail->get_ref<const std::string&>(), kDetailChars)),
  };
}

// The newest progress line of `text`, walking its lines from the last to the first. A line
// ends at "\n" and loses a trailing "\r"; the empty piece after a final line break is no line.
std::optional<BrambleDexLogPhase> newest_progress_line(std::string_view text) {
  if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  while (!text.empty()) {
    const auto break_at = text.rfind('\n');
    const std::size_t line_start = break_at == std::string_view::npos ? 0 : break_at + 1;
    std::string_view line = text.substr(line_start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (auto found = progress_line(line)) {
      return found;
    }
    text = text.substr(0, break_at == std::string_view::npos ? 0 : break_at);
  }
  return std::nullopt;
}

}  // namespace

std::optional<BrambleDexLogPhase> read_brambledex_phase() {
  const auto window = read_log_window();
  if (!window) {
    return std::nullopt;
  }
  return newest_progress_line(lossy_utf8(*window));
}

std::optional<std::string> read_brambledex_detail() {
  auto latest = read_brambledex_phase();
  if (!latest) {
    return std::nullopt;
  }
  return std::move(latest->detail);
}

boost::asio::awaitable<std::optional<BrambleDexLogPhase>> read_brambledex_phase_on(
    boost::asio::any_io_executor blocking) {
  co_return co_await boost::asio::co_spawn(
      std::move(blocking),
      []() -> boost::asio::awaitable<std::optional<BrambleDexLogPhase>> {
        co_return read_brambledex_phase();
      },
      boost::asio::use_awaitable);
}

}  // namespace vellumo::engines
