#include "shell/application_icon.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace vellumo::shell {

void set_application_icon(const std::optional<platform::RgbaImage>& icon) {
  if (!icon) return;
  const QImage image(icon->pixels.data(), icon->width, icon->height, icon->width * 4,
                     QImage::Format_RGBA8888);
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

}  // namespace vellumo::shell
