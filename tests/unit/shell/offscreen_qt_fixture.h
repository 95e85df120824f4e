#pragma once
// A fixture with a QApplication on Qt's offscreen platform, its screens chosen by the test, and
// the test's own LOCALAPPDATA.
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <nlohmann/json.hpp>

#include "support/temp_app_data.h"

namespace vellumo::testing {

// One offscreen screen: name, top-left corner and size in device-independent pixels, and its
// device pixel ratio.
nlohmann::json offscreen_screen(const std::string& name, int x, int y, int width, int height,
                                double device_pixel_ratio = 1.0);

class OffscreenQtTest : public TempAppDataTest {
 protected:
  // Creates the application with these screens (the first is the primary one). Window system
  // events are delivered at once, and windows have no frame. REQUIRES: called once per test.
  void start_qt(const std::vector<nlohmann::json>& screens);

  void TearDown() override;

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> application_;
};

}  // namespace vellumo::testing
