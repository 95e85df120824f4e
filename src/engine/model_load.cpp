/*
 * Fails each load at once, after setting the caller's slot to 2, which the ladder reads as final.
 */
#include "engine/model_load.h"

namespace vellumo::engine {

boost::asio::awaitable<Result<std::string>> load_llama_server_model(
    std::shared_ptr<core::RuntimeState>, std::string, LoadedModelRequest,
    std::uint8_t& ladder_slot, std::uint8_t) {
  ladder_slot = 2;
  co_return fail("llama-server model loading is not available");
}

}  // namespace vellumo::engine
