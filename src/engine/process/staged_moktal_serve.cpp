#include "engine/process/staged_moktal_serve.h"

#include <string_view>
#include <system_error>

#include "engine/model_files/path_name_text.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagedFolderPrefix = "moktal-all-";
constexpr std::string_view kMoktalServe = "moktal-serve.exe";
constexpr int kDeepestLevel = 5;

// The kept candidate and its last-write time.
struct Newest {
  std::optional<fs::path> path;
  fs::file_time_type written{};
};

void keep_if_newer(Newest& newest, const fs::path& candidate) {
  std::error_code ec;
  const auto written = fs::last_write_time(candidate, ec);
  if (ec) {
    return;
  }
  if (!newest.path || written > newest.written) {
    newest = Newest{.path = candidate, .written = written};
  }
}

void search(const fs::path& folder, int level, Newest& newest) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto& entry = *it;
    std::error_code entry_error;
    if (entry.is_directory(entry_error)) {
      if (level < kDeepestLevel) {
        search(entry.path(), level + 1, newest);
      }
    } else if (!entry_error && entry.is_regular_file(entry_error) &&
               entry.path().filename() == kMoktalServe) {
      keep_if_newer(newest, entry.path());
    }
  }
}

}  // namespace

std::optional<fs::path> find_staged_moktal_serve(const fs::path& models_dir) {
  Newest newest;
  std::error_code ec;
  for (fs::directory_iterator it(models_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto& entry = *it;
    const auto name = file_name_text(entry.path());
    std::error_code entry_error;
    if (name && name->size() >= 11 && name->starts_with(kStagedFolderPrefix) &&
        entry.is_directory(entry_error)) {
      search(entry.path(), 0, newest);
    }
  }
  return newest.path;
}

}  // namespace vellumo::engine
