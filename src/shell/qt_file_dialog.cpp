#include "shell/qt_file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QMetaObject>
#include <QStringList>
#include <QThread>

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
    entries << QString("%1 (%2)").arg(QString::fromStdString(filter.name), patterns.join(' '));
  }
  return entries.join(";;");
}

std::optional<std::filesystem::path> to_path(const QString& chosen) {
  if (chosen.isEmpty()) return std::nullopt;
  const QByteArray utf8 = chosen.toUtf8();
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()),
                                             static_cast<std::size_t>(utf8.size())));
}

}  // namespace

std::optional<std::filesystem::path> QtFileDialog::pick_file(
    const std::string& title, const std::vector<core::FileFilter>& filters) {
  QString chosen;
  const auto show = [&] {
    chosen =
        QFileDialog::getOpenFileName(QApplication::activeWindow(), QString::fromStdString(title),
                                     QString(), filter_text(filters));
  };
  if (QThread::currentThread() == QApplication::instance()->thread()) {
    show();
  } else {
    QMetaObject::invokeMethod(QApplication::instance(), show, Qt::BlockingQueuedConnection);
  }
  return to_path(chosen);
}

}  // namespace vellumo::shell
