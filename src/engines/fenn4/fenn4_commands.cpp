/*
 * Adapts the Fenn4 start, status and stop operations to the window's command signature. The page's
 * arguments are ignored, and each operation's text or error passes through one shared conversion.
 */
#include "engines/fenn4/fenn4_commands.h"

#include <string>
#include <utility>

#include "engines/fenn4/fenn4_engine.h"
#include "engines/fenn4/fenn4_stop.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engines {

namespace {

// A text becomes a JSON string and an error text becomes the rejection, so the page can tell
// "Loading: ..." from a refusal without reading the words.
core::CommandAnswer text_answer(Result<std::string> text) {
  if (!text) return fail(std::move(text.error()));
  return nlohmann::ordered_json(std::move(*text));
}

}  // namespace

boost::asio::awaitable<core::CommandAnswer> ensure_fenn4_backend(core::RuntimeState& state,
                                                                 nlohmann::json) {
  co_return text_answer(co_await start_managed_fenn4(state));
}

boost::asio::awaitable<core::CommandAnswer> fenn4_backend_status_command(core::RuntimeState& state,
                                                                         nlohmann::json) {
  co_return text_answer(co_await fenn4_backend_status(state));
}

// A plain function, not a coroutine: it holds its thread until the stop returns.
core::CommandAnswer stop_owned_fenn4_backend(core::RuntimeState& state, const nlohmann::json&) {
  return text_answer(stop_owned_fenn4_process(state));
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop
