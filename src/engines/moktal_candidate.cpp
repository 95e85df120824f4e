/*
 * Answers each restart request with the same failure, without touching the state it is given, and
 * works out the engine's log path without creating its folder.
 */
#include "engines/moktal_candidate.h"

#include "platform/files/known_folders.h"

namespace vellumo::engines {

boost::asio::awaitable<Result<void>> start_moktal_candidate_for_request(
    std::shared_ptr<core::RuntimeState>, std::uint32_t) {
  co_return fail("Moktal candidate engine is not available");
}

std::filesystem::path moktal_candidate_log_path() {
  const std::filesystem::path folder =
      platform::local_app_data_dir().value_or(std::filesystem::path()) / "ai.ostrafy.vellumo";
  return folder / "moktal-candidate.log";
}

}  // namespace vellumo::engines
