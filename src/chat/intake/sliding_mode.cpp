/*
 * Translates between SlidingMode and its header text, and reads the mode from a request's headers.
 * Both directions search the one table kModeNames, so they cannot disagree. read_sliding_mode
 * keeps three outcomes apart: a mode, a success that holds none, and an error.
 */
#include "chat/intake/sliding_mode.h"

#include <array>
#include <utility>

#include "agents/request_header_text.h"

namespace vellumo::chat {

namespace {

constexpr std::string_view kSlidingHeader = "x-vellumo-sliding";

// A new mode needs a row here and a larger array size; the list in the error text of
// read_sliding_mode is written out by hand and must be extended too.
constexpr std::array<std::pair<SlidingMode, std::string_view>, 6> kModeNames{{
    {SlidingMode::archive, "archive"},
    {SlidingMode::adaptive, "adaptive"},
    {SlidingMode::recall, "recall"},
    {SlidingMode::disk_recall, "disk-recall"},
    {SlidingMode::opencode_recall, "opencode-recall"},
    {SlidingMode::harness_recall, "harness-recall"},
}};

}  // namespace

std::string_view sliding_mode_name(SlidingMode mode) {
  for (const auto& [known, name] : kModeNames) {
    if (known == mode) {
      return name;
    }
  }
  // Reached only for a value that has no row in the table; the result is then an empty view.
  return {};
}

std::optional<SlidingMode> sliding_mode_from_name(std::string_view text) {
  for (const auto& [mode, name] : kModeNames) {
    if (name == text) {
      return mode;
    }
  }
  return std::nullopt;
}

Result<std::optional<SlidingMode>> read_sliding_mode(const boost::beast::http::fields& headers) {
  // Checked before the value is read, so a repeated header is refused even when its values agree.
  if (headers.count(kSlidingHeader) > 1) {
    return fail("Ambiguous sliding mode");
  }
  const auto value = agents::readable_header(headers, kSlidingHeader);
  if (!value) {
    return std::nullopt;
  }
  const auto mode = sliding_mode_from_name(*value);
  if (!mode) {
    return fail(
        "x-vellumo-sliding must be archive, adaptive, recall, disk-recall, opencode-recall or "
        "harness-recall");
  }
  return mode;
}

}  // namespace vellumo::chat
