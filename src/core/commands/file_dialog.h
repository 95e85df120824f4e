#pragma once
// The native file and folder dialogs, behind an interface so commands can be tested with a
// scripted answer. The window's implementation lives in the shell.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumo::core {

// One entry of the dialog's type list: a name and the extensions it admits (without dots).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;

  // Shows a file-open dialog with `title` and `filters`, opened in `start_folder` (empty: the
  // dialog's own default), and waits for the user. Returns the chosen file, or none when the
  // user cancels. Called from the command thread.
  virtual std::optional<std::filesystem::path> pick_file(
      const std::string& title, const std::vector<FileFilter>& filters,
      const std::filesystem::path& start_folder) = 0;

  // Shows a folder picker with `title`, opened in `start_folder` (empty: the dialog's own
  // default), and waits for the user. Returns the chosen folder, or none when the user
  // cancels. Called from the command thread.
  virtual std::optional<std::filesystem::path> pick_folder(
      const std::string& title, const std::filesystem::path& start_folder) = 0;
};

}  // namespace vellumo::core
