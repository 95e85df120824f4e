#pragma once
// A file and folder dialog whose answer the test scripts, recording what it was last asked.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/file_dialog.h"

namespace vellumo::testing {

class ScriptedFileDialog final : public core::FileDialog {
 public:
  // What both pickers answer; none stands for the user cancelling (the default).
  std::optional<std::filesystem::path> answer;
  // Runs while the dialog is open, before it answers: what the user did in another window.
  std::function<void()> while_open;

  std::string asked_title;
  std::vector<core::FileFilter> asked_filters;  // empty for a folder picker
  std::filesystem::path asked_start_folder;
  int opened = 0;  // how many times a picker was shown

  std::optional<std::filesystem::path> pick_file(
      const std::string& title, const std::vector<core::FileFilter>& filters,
      const std::filesystem::path& start_folder) override {
    asked_filters = filters;
    return open(title, start_folder);
  }

  std::optional<std::filesystem::path> pick_folder(
      const std::string& title, const std::filesystem::path& start_folder) override {
    asked_filters.clear();
    return open(title, start_folder);
  }

 private:
  std::optional<std::filesystem::path> open(const std::string& title,
                                            const std::filesystem::path& start_folder) {
    ++opened;
    asked_title = title;
    asked_start_folder = start_folder;
    if (while_open) {
      while_open();
    }
    return answer;
  }
};

}  // namespace vellumo::testing
