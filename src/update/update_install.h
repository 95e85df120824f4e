#pragma once
// The install: the verified installer of the remembered (or newly found) release is started
// once the application is idle and its engines are stopped, and the application ends.
#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/app_update_state.h"
#include "update/update_options.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::update {

// The procedure of install_windows_update, holding `busy` from its first step to its answer:
//   1. `busy` taken: "An update is already being checked, downloaded or installed. Wait for it
//      to finish.".
//   2. Requests in flight or a model load running: "Vellumo is still handling inference or
//      loading a model. Wait until it is idle, then install the update.".
//   3. The state's lock poisoned: "Update state is unavailable.".
//   4. The update client (its creation failure: "Cannot initialize the update client: <cause>");
//      without a remembered release a check ("Cannot check for updates: <cause>", "Vellumo is
//      already up to date."), whose release is remembered. Steps 1 to 4 publish nothing.
//   5. The verified cached installer, else the download (its error is published as "error"
//      and answered), read back from the cache ("Cannot read the verified update installer:
//      <cause>", published and answered).
//   6. Requests or a load began meanwhile: publishes "ready" with "Inference started while the
//      update was downloading. Wait until it is idle, then install again." and answers
//      "Inference started while the update was downloading. Wait until it is idle, then
//      install the update again.".
//   7. stops every local engine (engine::stop_local_engines(), a failure written to standard
//      error after "Vellumo could not stop its local engine before updating: ", "BrambleDex
//      shutdown before updating: " or "Fenn4 shutdown before updating: "), publishes
//      "installing", verifies the bytes again and starts them (installer_handoff.h); a
//      failure is published as "error" and answered as "Could not start the Vellumo
//      installer: <cause>" (the engines stay stopped). A started
//      installer ends the application (end_application_for_update); should that return, the
//      answer is current_update_status().
// Every status it publishes has `manual` false. Runs on the async run time; the disk, the
// verification and the engine stops run on the blocking pool.
// REQUIRES: `app` and `state` outlive the await.
boost::asio::awaitable<Result<core::AppUpdateStatus>> install_update(core::RuntimeState& app,
                                                                     core::AppUpdateState& state,
                                                                     UpdateOptions options);

}  // namespace vellumo::update
