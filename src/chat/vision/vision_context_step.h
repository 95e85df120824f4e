#pragma once
// The vision context step of a chat request bound for the BrambleDex engine, which cannot see
// pixels: with Vision enabled, each new image is described by the Vision Provider and replaced
// by its description as untrusted evidence; with Vision disabled, the request is prepared for
// the engine's own local image handling.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/runtime_state.h"
#include "chat/vision/vision_description_cache.h"

namespace vellumo::chat {

// The most images of one request the Vision Provider is asked to describe.
inline constexpr std::size_t kMaxNewVisionImages = 8;

// Rewrites `body` in place, in this order:
//   1. collect_vision_images(); its error ends the step;
//   2. clones the Vision settings: "Vision configuration unavailable" when the lock is poisoned;
//   3. Vision disabled: project_local_vision_images(), its error ends the step; with n > 0
//      active parts logs (info, "vision_context") "Local CPU vision: <n> active image parts;
//      exact native image-token planning; no external provider"; done;
//   4. Vision enabled with images: the endpoint must normalise (normalize_vl_chat_url()), must
//      not be this machine's gateway, BrambleDex health or BrambleDex engine port on 127.0.0.1
//      ("Vision Provider must be a distinct vision-capable endpoint"), and a model must be set
//      ("No Vision model selected"); then, one image after another: with a `recall_scope` a
//      description found in `cache` is used; a historical image is not described; each other
//      image is one request_vision_description() bounded by `call_timeout`, and the ninth
//      fails with "At most eight new images can be analyzed per request"; with a
//      `recall_scope` every new description is added to `cache`;
//   5. apply_vision_descriptions(); its error ends the step; with n > 0 replaced parts logs
//      (info, "vision_context") "BrambleDex image projection: <n> image parts, <u> unique
//      images, <d> visual descriptions; original archived before inference".
// On an error the body is unchanged or partly rewritten. The API key goes only to the provider,
// as its bearer key; no log entry or error text carries it. `state` and `body` outlive the
// step; cancelling the awaiting coroutine abandons the call in flight.
boost::asio::awaitable<Result<void>> describe_images_with_vision_provider(
    const std::string& request_id, core::RuntimeState& state, nlohmann::json& body,
    std::optional<std::string> recall_scope, std::chrono::milliseconds call_timeout,
    VisionDescriptionCache& cache = process_vision_description_cache());

}  // namespace vellumo::chat
