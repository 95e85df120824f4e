/*
 * Turns a folder, a repository, a revision and a repository file path into one local path, working
 * on the text alone. The file path is cut at its slashes and each piece is judged by itself; the
 * pieces are joined to the folder after all of them have passed. Until that join they are views
 * into the caller's text, so that text must stay alive.
 */
#include "catalog/huggingface/hf_download_path.h"

#include <algorithm>
#include <array>
#include <string>

#include "catalog/huggingface/hf_repo_id.h"
#include "core/ascii_case.h"
#include "core/settings/path_text.h"
#include "engine/model_files/gguf_shard_name.h"

namespace vellumo::catalog {

namespace {

constexpr std::string_view kUnsafePath = "Unsafe GGUF file path";
constexpr std::size_t kRevisionFolderChars = 12;

// Windows opens these as devices whatever extension follows them; the superscript digits are
// the UTF-8 of U+00B9, U+00B2 and U+00B3, which Windows treats as the digits 1 to 3 here.
constexpr std::array<std::string_view, 30> kDeviceNames = {
    "CON",         "PRN",         "AUX",         "NUL",         "COM1",        "COM2",
    "COM3",        "COM4",        "COM5",        "COM6",        "COM7",        "COM8",
    "COM9",        "LPT1",        "LPT2",        "LPT3",        "LPT4",        "LPT5",
    "LPT6",        "LPT7",        "LPT8",        "LPT9",        "CONIN$",      "CONOUT$",
    "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};

bool is_device_name(std::string_view segment) {
  // Without a dot, find() gives npos and the whole segment is the stem. "nul.tar.gguf" is cut at
  // its first dot to "nul", which matches NUL.
  const std::string_view stem = segment.substr(0, segment.find('.'));
  return std::ranges::any_of(kDeviceNames, [stem](std::string_view device) {
    return core::equals_ignoring_ascii_case(stem, device);
  });
}

// C0 controls and DEL as bytes; U+0080 to U+009F as their UTF-8 (0xC2 0x80 to 0xC2 0x9F).
bool has_control_character(std::string_view segment) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto byte = static_cast<unsigned char>(segment[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
    // U+0085 arrives as 0xC2 0x85 and is refused, while 0xC2 0xA0 passes. The index test keeps a
    // 0xC2 in last place from reading past the end.
    if (byte == 0xC2 && i + 1 < segment.size()) {
      const auto next = static_cast<unsigned char>(segment[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return true;
      }
    }
  }
  return false;
}

// The empty test must stay first, since back() on an empty view is undefined.
bool is_safe_segment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." && segment.back() != ' ' &&
         segment.back() != '.' && !has_control_character(segment) && !is_device_name(segment);
}

std::vector<std::string_view> split_at_slashes(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    // "a//b.gguf" gives "a", "" and "b.gguf"; the empty piece is kept so that is_safe_segment()
    // can refuse it. On the last piece the length computed from npos is too long, and substr()
    // clamps it to the end.
    const auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) {
      return segments;
    }
    start = slash + 1;
  }
}

// Compares whole components, so "/data/a..b" passes and "/data/../b" does not.
bool climbs(const std::filesystem::path& folder) {
  return std::ranges::any_of(folder,
                             [](const std::filesystem::path& part) { return part == ".."; });
}

}  // namespace

Result<std::vector<std::string_view>> validate_gguf_file_name(std::string_view path) {
  if (path.empty() || path.size() > kMaxGgufPathBytes ||
      path.find_first_of("\\<>:\"|?*") != std::string_view::npos) {
    return fail(std::string(kUnsafePath));
  }
  std::vector<std::string_view> segments = split_at_slashes(path);
  if (segments.size() > kMaxGgufPathSegments || !std::ranges::all_of(segments, is_safe_segment)) {
    return fail(std::string(kUnsafePath));
  }
  if (!engine::has_gguf_extension(path)) {
    return fail("Only GGUF model files can be downloaded");
  }
  return segments;
}

Result<std::filesystem::path> validate_download_folder(std::string_view folder,
                                                       std::string_view repo,
                                                       std::string_view revision,
                                                       std::string_view file) {
  if (auto checked = check_hf_revision(revision); !checked) {
    return fail(checked.error());
  }
  const auto id = validate_hf_repo_id(repo);
  if (!id) {
    return fail(id.error());
  }
  const auto segments = validate_gguf_file_name(file);
  if (!segments) {
    return fail(segments.error());
  }
  std::filesystem::path target = core::path_from_utf8(folder);
  if (!is_absolute_download_folder(folder) || climbs(target)) {
    return fail("Choose an absolute download directory");
  }
  target /= core::path_from_utf8(std::string(id->owner) + "--" + std::string(id->name));
  target /= core::path_from_utf8(revision.substr(0, kRevisionFolderChars));
  for (const std::string_view segment : *segments) {
    // Appending an absolute path with /= would replace the target instead of extending it. The
    // segments hold no slash, backslash or colon by now, so each one adds a single level.
    target /= core::path_from_utf8(segment);
  }
  return target;
}

}  // namespace vellumo::catalog
