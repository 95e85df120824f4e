/*
 * Writes the wanted screens to a JSON configuration under root(), then builds a QApplication whose
 * offscreen platform reads it. The application keeps using the argument storage, so that storage
 * lives in the fixture.
 */
#include "unit/shell/offscreen_qt_fixture.h"

#include "support/file_text.h"

namespace vellumo::testing {

nlohmann::json offscreen_screen(const std::string& name, int x, int y, int width, int height,
                                double device_pixel_ratio) {
  return {{"name", name},        {"x", x},           {"y", y},
          {"width", width},      {"height", height}, {"logicalDpi", 96},
          {"logicalBaseDpi", 96}, {"dpr", device_pixel_ratio}};
}

void OffscreenQtTest::start_qt(const std::vector<nlohmann::json>& screens) {
  const auto config = root() / "offscreen.json";
  write_text(config, nlohmann::json{{"synchronousWindowSystemEvents", true},
                                    {"windowFrameMargins", false},
                                    {"screens", screens}}
                         .dump());
  arguments_ = {"unit_shell", "-platform", "offscreen:configfile=" + config.string()};
  // Pointers are taken only once arguments_ is complete, since a vector that grows moves its
  // strings and would leave them dangling.
  for (std::string& argument : arguments_) argv_.push_back(argument.data());
  argc_ = static_cast<int>(argv_.size());
  application_ = std::make_unique<QApplication>(argc_, argv_.data());
}

void OffscreenQtTest::TearDown() {
  // The application goes first, while what the base fixture set up still stands.
  application_.reset();
  TempAppDataTest::TearDown();
}

}  // namespace vellumo::testing
