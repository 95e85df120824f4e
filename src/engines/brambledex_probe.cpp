#include "engines/brambledex_probe.h"

namespace vellumo::engines {

boost::asio::awaitable<Result<BrambleDexRuntimeStatus>> probe_brambledex_runtime(
    core::RuntimeState&) {
  co_return fail("BrambleDex runtime is not available");
}

}  // namespace vellumo::engines
