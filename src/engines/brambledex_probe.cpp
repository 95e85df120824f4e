#include "engines/brambledex_probe.h"

namespace vellumo::engines {

boost::asio::awaitable<Result<BrambleDexRuntimeStatus>> probe_brambledex_runtime(
    core::RuntimeState&) {
  co_return BrambleDexRuntimeStatus{.phase = "stopped",
                                    .detail = "Click Load model to start BrambleDex."};
}

}  // namespace vellumo::engines
