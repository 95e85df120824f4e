#include "engines/moktal/moktal_model_preview.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/ascii_case.h"
#include "engine/model_files/path_name_text.h"

namespace vellumo::engines {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidModelFile = "Empty or invalid model file";

// The format the extension names: "Moktal" or "GGUF"; none for any other.
std::optional<std::string_view> format_of(const fs::path& path) {
  const std::string extension = lowercase_extension(path);
  if (extension == "moktal") {
    return "Moktal";
  }
  if (extension == "gguf") {
    return "GGUF";
  }
  return std::nullopt;
}

// The size of the regular file at `path`, its own entry (a link is not followed). Errors: the
// file system's text; kInvalidModelFile for a folder, a link, any other kind of entry and an
// empty file.
Result<std::uint64_t> model_file_bytes(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) {
    return fail(ec.message());
  }
  if (!fs::is_regular_file(status)) {
    return fail(kInvalidModelFile);
  }
  const auto bytes = fs::file_size(path, ec);
  if (ec) {
    return fail(ec.message());
  }
  if (bytes == 0) {
    return fail(kInvalidModelFile);
  }
  return bytes;
}

}  // namespace

std::string lowercase_extension(const fs::path& path) {
  const auto extension = engine::file_name_text(path.extension());
  if (!extension || extension->size() < 2) {
    return {};
  }
  std::string lowered = extension->substr(1);  // after the dot
  for (char& c : lowered) {
    c = core::ascii_lower(c);
  }
  return lowered;
}

core::CommandAnswer preview_moktal_model_file(core::FileDialog& dialog) {
  const auto picked = dialog.pick_file("Inspect model format without loading",
                                       {{"Model file (preview only)", {"gguf", "moktal"}}}, {});
  if (!picked) {
    return nlohmann::ordered_json(nullptr);
  }
  const auto format = format_of(*picked);
  if (!format) {
    return fail("unsupported model extension");
  }
  const auto bytes = model_file_bytes(*picked);
  if (!bytes) {
    return fail(bytes.error());
  }
  const auto name = engine::file_name_text(*picked);
  if (!name) {
    return fail("Invalid filename");
  }
  return nlohmann::ordered_json{{"activationAllowed", false},
                                {"bytes", *bytes},
                                {"format", *format},
                                {"name", *name},
                                {"qualification", "extension_only"}};
}

}  // namespace vellumo::engines
