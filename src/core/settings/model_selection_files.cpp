/*
 * Keeps two small text files, the chosen model path and the autoload switch. Both loaders share
 * one reader that turns its problems into none, and each gives none its own meaning: no model, or
 * autoload on. Both savers share one writer and differ in file and error texts.
 */
#include "core/settings/model_selection_files.h"

#include <string>
#include <system_error>

#include "base/utf8.h"
#include "core/settings/app_paths.h"
#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"

namespace vellumo::core {

namespace {

constexpr const char* kNoAppDirectory = "Local app directory unavailable";

// The trimmed text of a small UTF-8 file, or none when it is unreadable or not UTF-8.
std::optional<std::string> read_trimmed_text(const std::optional<std::filesystem::path>& path) {
  if (!path) {
    return std::nullopt;
  }
  auto bytes = read_settings_file(*path);
  if (!bytes || !is_valid_utf8(*bytes)) {
    return std::nullopt;
  }
  // A file of white space alone gives an empty string, not none, so a caller that needs text must
  // test for both.
  return std::string(trim_unicode_whitespace(*bytes));
}

// Writes `text` to `path` after creating its folder, with the caller's two error prefixes.
Result<void> write_text_file(const std::optional<std::filesystem::path>& path,
                             std::string_view text, const char* folder_error,
                             const char* write_error) {
  // No data folder is an error here, while the reader takes it as no text.
  if (!path) {
    return fail(kNoAppDirectory);
  }
  if (auto made = create_parent_folder(*path); !made) {
    return fail(folder_error + made.error());
  }
  if (auto written = replace_file(*path, text); !written) {
    return fail(write_error + written.error());
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> load_selected_model_path() {
  auto text = read_trimmed_text(selected_model_path_file());
  if (!text || text->empty()) {
    return std::nullopt;
  }
  auto path = path_from_utf8(*text);
  std::error_code ec;
  // With `ec` a failed check gives false instead of throwing, so such a path counts as gone.
  if (!std::filesystem::exists(path, ec)) {
    return std::nullopt;
  }
  return path;
}

Result<void> save_selected_model_path(const std::filesystem::path& path) {
  return write_text_file(
      selected_model_path_file(), path_to_utf8_lossy(path),
      "Cannot prepare model selection directory: ", "Cannot save model selection: ");
}

bool autoload_saved_model_enabled() {
  auto text = read_trimmed_text(autoload_saved_model_file());
  // "0" with a line break after it trims to "0" and switches autoload off; an empty file leaves it
  // on.
  return !(text && *text == "0");
}

Result<void> save_autoload_saved_model(bool enabled) {
  return write_text_file(
      autoload_saved_model_file(), enabled ? "1" : "0",
      "Cannot prepare autoload state directory: ", "Cannot save autoload setting: ");
}

}  // namespace vellumo::core
