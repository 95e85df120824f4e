// The native file dialog asked from another thread: it runs on the main thread, holds the page's
// calls back while it is open, and its answer goes back to the asking thread.
#include "shell/qt_file_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/dialog_gate.h"
#include "unit/shell/offscreen_qt_fixture.h"

namespace vellumo::shell {
namespace {

using vellumo::testing::offscreen_screen;

class QtFileDialogTest : public vellumo::testing::OffscreenQtTest {};

TEST_F(QtFileDialogTest, ADialogAskedFromAnotherThreadRunsOnTheMainThreadAndAnswersThatThread) {
  start_qt({offscreen_screen("Main", 0, 0, 1280, 800)});
  DialogGate dialogs;
  QtFileDialog file_dialog(dialogs);
  std::vector<std::string> ran;
  std::optional<std::vector<std::string>> ran_while_open;
  bool shown_on_main = false;

  // Plays the user: once the dialog shows, a call arrives, and then the user cancels.
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || ran_while_open) return;
    shown_on_main = dialog->thread() == QThread::currentThread();
    dialogs.run_or_wait([&] { ran.push_back("call"); });
    ran_while_open = ran;
    dialog->reject();
  });
  user.start(10);
  std::atomic<bool> answered = false;
  std::optional<std::filesystem::path> answer = "not answered";
  std::thread::id answered_on;
  std::thread asker([&] {
    answer = file_dialog.pick_file("Choose a model", {{"GGUF", {"gguf"}}}, {});
    answered_on = std::this_thread::get_id();
    answered = true;
  });
  const std::thread::id asker_id = asker.get_id();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (answered && !ran.empty()) loop.quit();
  });
  poll.start(10);
  QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
  loop.exec();
  asker.join();

  EXPECT_TRUE(shown_on_main);
  EXPECT_EQ(ran_while_open, std::vector<std::string>{}) << "the call waited for the dialog";
  EXPECT_EQ(ran, std::vector<std::string>{"call"});
  EXPECT_EQ(answer, std::nullopt) << "cancelled";
  EXPECT_EQ(answered_on, asker_id);
}

// Shows one picker on the main thread (the test's), as a command would, and answers the
// folder the dialog showed and whether it picked folders; the user cancels.
struct Shown {
  QString folder;
  bool picks_folders = false;
  std::optional<std::filesystem::path> answer = "not answered";
};

template <class Show>
Shown show_and_cancel(Show&& show) {
  Shown shown;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    shown.folder = dialog->directory().absolutePath();
    shown.picks_folders = dialog->fileMode() == QFileDialog::Directory;
    dialog->reject();
  });
  user.start(10);
  shown.answer = show();
  return shown;
}

TEST_F(QtFileDialogTest, BothPickersOpenInTheStartFolder) {
  start_qt({offscreen_screen("Main", 0, 0, 1280, 800)});
  DialogGate dialogs;
  QtFileDialog file_dialog(dialogs);
  const std::filesystem::path start = std::filesystem::temp_directory_path();
  const QString expected = QDir(QString::fromStdString(start.string())).absolutePath();

  const Shown file = show_and_cancel([&] {
    return file_dialog.pick_file("Change main GGUF model", {{"GGUF", {"gguf"}}}, start);
  });
  const Shown folder = show_and_cancel([&] { return file_dialog.pick_folder("Folder", start); });

  EXPECT_EQ(file.folder, expected);
  EXPECT_FALSE(file.picks_folders);
  EXPECT_EQ(file.answer, std::nullopt);
  EXPECT_EQ(folder.folder, expected);
  EXPECT_TRUE(folder.picks_folders);
  EXPECT_EQ(folder.answer, std::nullopt);
}

}  // namespace
}  // namespace vellumo::shell
