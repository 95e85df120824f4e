#include "engines/manual_unload.h"

namespace vellumo::engines {

boost::asio::awaitable<Result<std::string>> run_manual_unload_task(
    std::shared_ptr<core::RuntimeState>) {
  co_return fail("BrambleDex manual unload is not available");
}

}  // namespace vellumo::engines
