/*
 * Both pickers wrap their QFileDialog call in a lambda and hand it to show_on_main_thread, which
 * chooses the thread, holds the gate and turns the answer into a path.
 */
#include "shell/qt_file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QMetaObject>
#include <QStringList>
#include <QThread>

#include "shell/dialog_gate.h"

namespace vellumo::shell {

namespace {

// "Name (*.a *.b);;Other (*.c)", the filter text of QFileDialog.
QString filter_text(const std::vector<core::FileFilter>& filters) {
  QStringList entries;
  for (const core::FileFilter& filter : filters) {
    QStringList patterns;
    for (const std::string& extension : filter.extensions) {
      patterns << "*." + QString::fromStdString(extension);
    }
    // A filter named Images with png and jpg gives "Images (*.png *.jpg)". Passing both texts to
    // one arg call leaves a %2 inside a name alone.
    entries << QString("%1 (%2)").arg(QString::fromStdString(filter.name), patterns.join(' '));
  }
  return entries.join(";;");
}

std::optional<std::filesystem::path> to_path(const QString& chosen) {
  if (chosen.isEmpty()) return std::nullopt;
  const QByteArray utf8 = chosen.toUtf8();
  // The char8_t string tells path that the bytes are UTF-8; plain char would be read in the
  // platform's narrow encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()),
                                             static_cast<std::size_t>(utf8.size())));
}

// The start folder as QFileDialog takes it; empty keeps the dialog's own default.
QString folder_text(const std::filesystem::path& folder) {
  const std::u8string utf8 = folder.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                           static_cast<qsizetype>(utf8.size()));
}

}  // namespace

QtFileDialog::QtFileDialog(DialogGate& dialogs) : dialogs_(dialogs) {}

std::optional<std::filesystem::path> QtFileDialog::show_on_main_thread(
    const std::function<QString()>& show) {
  QString chosen;
  // Capturing locals by reference works because both branches below return only after run has
  // finished.
  const auto run = [&] {
    // Held for a scripted pick as well as for a real dialog, and released when run ends.
    const DialogGate::Open open(dialogs_);
    chosen = scripted_picks_ ? scripted_picks_->next() : show();
  };
  // A blocking queued call from the main thread to itself would deadlock, so there run is called
  // directly.
  if (QThread::currentThread() == QApplication::instance()->thread()) {
    run();
  } else {
    QMetaObject::invokeMethod(QApplication::instance(), run, Qt::BlockingQueuedConnection);
  }
  return to_path(chosen);
}

std::optional<std::filesystem::path> QtFileDialog::pick_file(
    const std::string& title, const std::vector<core::FileFilter>& filters,
    const std::filesystem::path& start_folder) {
  return show_on_main_thread([&] {
    // The active window is looked up inside the lambda, hence on the main thread, where widgets
    // may be used.
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), QString::fromStdString(title),
                                        folder_text(start_folder), filter_text(filters));
  });
}

std::optional<std::filesystem::path> QtFileDialog::pick_folder(
    const std::string& title, const std::filesystem::path& start_folder) {
  return show_on_main_thread([&] {
    return QFileDialog::getExistingDirectory(
        QApplication::activeWindow(), QString::fromStdString(title), folder_text(start_folder));
  });
}

}  // namespace vellumo::shell
