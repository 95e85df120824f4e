#pragma once
// What a window command receives besides the page's arguments: the injected values, which come
// from the host and never from the page.
#include "core/async_runtime.h"
#include "core/commands/browser_opener.h"
#include "core/commands/file_dialog.h"
#include "core/managed_states.h"
#include "core/runtime_state.h"

namespace vellumo::core {

// References only; the host keeps everything alive for the whole run.
struct CommandContext {
  RuntimeState& state;
  HfDownloadState& hf_download;
  AppUpdateState& app_update;
  AsyncRuntime& runtime;
  FileDialog& dialog;  // the native file-open dialog (a scripted one in tools and tests)
  BrowserOpener& browser = system_browser_opener();  // a recording one in tests
};

}  // namespace vellumo::core
