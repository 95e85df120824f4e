#include "engines/moktal_candidate.h"

namespace vellumo::engines {

boost::asio::awaitable<Result<void>> start_moktal_candidate_for_request(
    std::shared_ptr<core::RuntimeState>, std::uint32_t) {
  co_return fail("Moktal candidate engine is not available");
}

}  // namespace vellumo::engines
