#pragma once
// The page of tests/unit/shell/page_fixture/, embedded by the application's generator.
#include <filesystem>

#include "shell/assets/embedded_ui_asset_set.h"

namespace vellumo::shell {

// Defined by the source the build generates from the fixture folder.
EmbeddedUiAssetSet fixture_page_assets();

}  // namespace vellumo::shell

namespace vellumo::testing {

inline const std::filesystem::path page_fixture_dir = VELLUMO_PAGE_FIXTURE_DIR;

}  // namespace vellumo::testing
