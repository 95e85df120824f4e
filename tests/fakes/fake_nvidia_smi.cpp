#include "fakes/fake_nvidia_smi.h"

#include <unistd.h>

#include <atomic>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/file_text.h"

namespace vellumo::testing {

namespace {

namespace fs = std::filesystem;

fs::path new_scenario_folder() {
  static std::atomic<int> counter{0};
  auto folder = fs::temp_directory_path() /
                ("vellumo-fake-smi-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++));
  // The process id may have been used before, so a folder left under the same name is emptied
  // first.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string path_with_stand_in() {
  const auto path = get_env("PATH");
  // With PATH unset no colon is added, since an empty entry would mean the current directory.
  return std::string(VELLUMO_FAKE_NVIDIA_SMI_DIR) + (path ? ":" + *path : "");
}

// Writes beside `path` and renames over it, so a reader never sees half a file.
void replace_text(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".new";
  write_text(temp, text);
  fs::rename(temp, path);
}

}  // namespace

// The guards read folder_ and path_, so those two must stay declared before them.
FakeNvidiaSmi::FakeNvidiaSmi()
    : folder_(new_scenario_folder()),
      path_(path_with_stand_in()),
      scenario_env_("FAKE_NVIDIA_SMI_SCENARIO", folder_.c_str()),
      path_env_("PATH", path_.c_str()) {}

FakeNvidiaSmi::~FakeNvidiaSmi() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void FakeNvidiaSmi::script(const std::string& kind, const SmiScript& answer) const {
  replace_text(folder_ / (kind + ".stdout"), answer.output);
  replace_text(folder_ / (kind + ".exit"), std::to_string(answer.exit_code));
  replace_text(folder_ / (kind + ".delay_ms"), std::to_string(answer.delay_ms));
}

std::vector<std::vector<std::string>> FakeNvidiaSmi::runs() const {
  std::vector<std::vector<std::string>> runs;
  // No log yet means no runs, hence an empty list.
  std::istringstream log(read_text(folder_ / "argv.log").value_or(""));
  for (std::string line; std::getline(log, line);) {
    runs.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
  }
  return runs;
}

std::optional<int> FakeNvidiaSmi::last_pid(const std::string& kind) const {
  const auto text = read_text(folder_ / (kind + ".pid"));
  return text && !text->empty() ? std::optional(std::stoi(*text)) : std::nullopt;
}

std::map<std::string, std::optional<std::string>> FakeNvidiaSmi::child_env() const {
  return {{"PATH", path_}, {"FAKE_NVIDIA_SMI_SCENARIO", folder_.string()}};
}

}  // namespace vellumo::testing
