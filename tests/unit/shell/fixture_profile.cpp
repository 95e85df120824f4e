/*
 * Starts Qt with a browser profile for the fixture page, loads that page on request and takes
 * everything down in reverse order.
 */
#include "unit/shell/fixture_profile.h"

#include <QWebEnginePage>

#include "shell/assets/page_policy.h"
#include "shell/page_scheme.h"
#include "shell/qt_environment.h"
#include "unit/shell/fixture_page.h"
#include "unit/shell/page_script.h"

namespace vellumo::testing {

void FixtureProfileTest::start_with_fixture_profile() {
  // Qt WebEngine accepts custom schemes only before the application object exists, so both calls
  // precede start_qt.
  shell::prepare_qt_environment();
  shell::register_page_scheme();
  start_qt({offscreen_screen("Main", 0, 0, 1920, 1080)});
  assets_.emplace(shell::fixture_page_assets());
  policy_ = std::string(shell::configured_content_security_policy());
  profile_ = std::make_unique<shell::PageProfile>(*assets_, policy_);
}

bool FixtureProfileTest::start_with_fixture_page() {
  start_with_fixture_profile();
  page_ = std::make_unique<QWebEnginePage>(profile());
  page_->load(shell::page_start_url());
  return wait_for_load(*page_);
}

void FixtureProfileTest::TearDown() {
  before_qt_goes();
  // A page must be destroyed before the profile it uses.
  page_.reset();
  profile_.reset();
  OffscreenQtTest::TearDown();
}

}  // namespace vellumo::testing
