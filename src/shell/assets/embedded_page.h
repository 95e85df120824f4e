#pragma once
// The page of the ui/ folder, embedded when the program is built.
#include "shell/assets/embedded_ui_asset_set.h"

namespace vellumo::shell {

// The EmbeddedUiAssetSet of every file of ui/. Defined by the source that the build generates
// (the library vellumo_embedded_page); the data is static, so every call answers the same set.
EmbeddedUiAssetSet embedded_page_assets();

}  // namespace vellumo::shell
