#pragma once
// A file dialog that answers from the environment instead of asking a user, so scripts and
// tests can drive the commands that open one.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/file_dialog.h"
#include "core/settings/path_text.h"
#include "platform/files/known_folders.h"

namespace vellumo::tools {

// The variable whose value is the chosen file or folder; unset or empty means the user
// cancelled. Both pickers answer it, whatever their start folder.
inline constexpr const char* kDialogAnswerVariable = "VELLUMO_CMD_DIALOG_ANSWER";

class EnvFileDialog final : public core::FileDialog {
 public:
  std::optional<std::filesystem::path> pick_file(const std::string&,
                                                 const std::vector<core::FileFilter>&,
                                                 const std::filesystem::path&) override {
    return answer();
  }

  std::optional<std::filesystem::path> pick_folder(const std::string&,
                                                   const std::filesystem::path&) override {
    return answer();
  }

 private:
  static std::optional<std::filesystem::path> answer() {
    auto answer = platform::env_value(kDialogAnswerVariable);
    if (!answer) {
      return std::nullopt;
    }
    return core::path_from_utf8(*answer);
  }
};

}  // namespace vellumo::tools
