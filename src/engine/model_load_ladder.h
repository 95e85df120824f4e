#pragma once
// The adaptive-prefill ladder around one model load: after a failure that points at prefill
// memory, the load runs again with the next smaller measured profile (4096/1024, 2048/512,
// then the original plan).
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/model_load.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Awaits load_llama_server_model(`first`, with prefill step 0) and, at most twice, a retry with
// skip reuse set and the next step, while: a profile was admitted on the failed attempt,
// classify_adaptive_prefill_failure holds for its text, `still_current()` holds (no unload or
// model change meanwhile), no model is loaded and no request is in flight. Each retry is
// preceded by its "adaptive_prefill" warning under the request's id. Answers the last
// attempt's result. Runs on the async run time.
// REQUIRES: `still_current` is callable.
boost::asio::awaitable<Result<std::string>> load_through_ladder(
    std::shared_ptr<core::RuntimeState> state, ModelLoadRequest first,
    std::function<bool()> still_current);

}  // namespace vellumo::engine
