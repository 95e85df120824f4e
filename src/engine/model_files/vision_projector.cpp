/*
 * Finds the projector file for a model by looking its lower-cased file name up in a fixed table
 * and then probing the disk. The table row gives the candidate names, search_folders the folders
 * to try, and the first entry that exists is handed to checked_candidate, whose verdict ends the
 * search. A damaged projector is therefore reported as a failure rather than passed over for a
 * later candidate, while an unknown model gives an empty result.
 */
#include "engine/model_files/vision_projector.h"

#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/ascii_case.h"
#include "core/settings/path_text.h"
#include "engine/model_files/gguf_model_check.h"
#include "engine/model_files/path_name_text.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kSmallestProjector = 1048576;
constexpr std::string_view kTalvoModel = "talvo-v2-q4_k_m.gguf";
constexpr std::string_view kQwen4ProjectorFolder = "Qwen4-35B-A3B-Uncensored";

enum class Match { prefix, exact };

// One row of the table: which lower-cased model names it covers and their projectors.
struct ProjectorRow {
  Match match;
  std::string_view name;
  std::vector<std::string_view> candidates;
};

// Prefix rows come first: they are tried before the exact rows.
const std::vector<ProjectorRow>& projector_table() {
  // Row names must be written in lower case, since row_for compares them with a lowered name;
  // candidate names keep their spelling because they are joined to a folder as they stand.
  static const std::vector<ProjectorRow> table{
      {Match::prefix,
       "qwen3.8-27b-",
       {"mmproj-Qwen3.8-27B-f16.gguf", "mmproj-Qwen3.8-27B-bf16.gguf"}},
      {Match::prefix, "qwen3.5-4b-", {"mmproj-Qwen3.5-4B-BF16.gguf", "mmproj-Qwen3.5-4B-f16.gguf"}},
      {Match::exact, kTalvoModel, {"mmproj-Qwen4-35B-A3B-Uncensored-BF16.gguf"}},
      {Match::exact,
       "nvidia-nemotron-3.5-bolt-74b-a9b-24gb.gguf",
       {"mmproj-NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf"}},
      {Match::exact,
       "qwen4-35b-a3b-uncensored-q4_k_m.gguf",
       {"mmproj-Qwen4-35B-A3B-Uncensored-BF16.gguf"}},
  };
  return table;
}

const ProjectorRow* row_for(std::string_view lower_name) {
  for (const auto& row : projector_table()) {
    const bool matches =
        row.match == Match::prefix ? lower_name.starts_with(row.name) : lower_name == row.name;
    if (matches) {
      return &row;
    }
  }
  return nullptr;
}

std::vector<fs::path> search_folders(const fs::path& model_path, std::string_view lower_name) {
  const fs::path folder = model_path.parent_path();
  std::vector<fs::path> folders{folder};
  if (lower_name == kTalvoModel) {
    // For a model in D:/m/a/b this gives the projector folder inside D:/m.
    const fs::path extra = folder.parent_path().parent_path() / kQwen4ProjectorFolder;
    if (extra != folder) {
      folders.push_back(extra);
    }
  }
  return folders;
}

// The candidate when it is a usable projector; its failure when it is present but damaged.
Result<fs::path> checked_candidate(const fs::path& candidate) {
  std::error_code ec;
  const auto status = fs::status(candidate, ec);
  std::error_code link_error;
  // A link whose target cannot be resolved is let through here, so that it is reported as
  // incomplete below instead of as an inspection error.
  const bool dangling_link = ec && fs::is_symlink(fs::symlink_status(candidate, link_error));
  if (ec && !dangling_link) {
    return fail("Cannot inspect vision projector: " + ec.message());
  }
  ec.clear();
  // Anything but a regular file, such as a folder, counts as size 0 and so fails the minimum size
  // test.
  const auto size = fs::is_regular_file(status) ? fs::file_size(candidate, ec) : 0;
  if (ec) {
    return fail("Cannot inspect vision projector: " + ec.message());
  }
  if (size < kSmallestProjector) {
    return fail("Vision projector is incomplete: " + core::path_to_utf8_lossy(candidate));
  }
  if (auto magic = check_gguf_magic(candidate); !magic) {
    return fail(magic.error());
  }
  return candidate;
}

}  // namespace

Result<std::optional<fs::path>> match_vision_projector(const fs::path& model_path) {
  auto name = file_name_text(model_path);
  if (!name) {
    return std::nullopt;
  }
  for (char& c : *name) {
    c = core::ascii_lower(c);
  }
  const ProjectorRow* row = row_for(*name);
  if (!row) {
    return std::nullopt;
  }
  for (const auto& folder : search_folders(model_path, *name)) {
    for (const std::string_view candidate_name : row->candidates) {
      const fs::path candidate = folder / candidate_name;
      std::error_code ec;
      // Looks at the entry itself without following a link, so a dangling link counts as present
      // and reaches checked_candidate.
      if ((void)fs::symlink_status(candidate, ec); ec) {
        continue;  // not there: the next candidate
      }
      auto checked = checked_candidate(candidate);
      if (!checked) {
        return fail(checked.error());
      }
      return std::optional(std::move(*checked));
    }
  }
  return std::nullopt;
}

}  // namespace vellumo::engine
