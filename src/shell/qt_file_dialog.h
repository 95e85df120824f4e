#pragma once
// The native file-open dialog for the window commands.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file_dialog.h"

namespace vellumo::shell {

// Shows QFileDialog over the application's active window. pick_file may be called from any
// thread: off the main thread it waits while the main thread shows the dialog.
// REQUIRES: the QApplication exists, and the main thread is never waiting for a caller that
// runs off the main thread.
class QtFileDialog final : public core::FileDialog {
 public:
  std::optional<std::filesystem::path> pick_file(
      const std::string& title, const std::vector<core::FileFilter>& filters) override;
};

}  // namespace vellumo::shell
