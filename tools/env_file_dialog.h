#pragma once
// A file dialog that answers from the environment instead of asking a user, so scripts and
// tests can drive the commands that open one.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file_dialog.h"
#include "platform/known_folders.h"

namespace vellumo::tools {

// The variable whose value is the chosen file; unset or empty means the user cancelled.
inline constexpr const char* kDialogAnswerVariable = "VELLUMO_CMD_DIALOG_ANSWER";

class EnvFileDialog final : public core::FileDialog {
 public:
  std::optional<std::filesystem::path> pick_file(const std::string&,
                                                 const std::vector<core::FileFilter>&) override {
    auto answer = platform::env_value(kDialogAnswerVariable);
    if (!answer) {
      return std::nullopt;
    }
    return std::filesystem::path(*answer);
  }
};

}  // namespace vellumo::tools
